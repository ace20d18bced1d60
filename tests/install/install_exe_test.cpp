// The real KLPush.exe installing, updating and removing itself under Wine: Wine's
// registry with Cabinet Vision releases written here, a fixture Mozaik install named by
// KERFLOOM_MOZAIK_ROOT, and a local application data folder with a space in its path.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/handle_win32.h"
#include "base/text.h"
#include "base/version.h"
#include "install/install.h"
#include "install/picture.h"
#include "support/install/shortcuts.h"
#include "support/mozaik/fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/win32/fake_edge.h"
#include "support/win32/program_run.h"
#include "sys/win32/file_version.h"
#include "sys/win32/registry.h"
#include "sys/win32/wide.h"
#include "sys/win32/winhttp.h"

namespace kl::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sys::Registry;
using sys::RegistryRoot;

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kMachine = "SOFTWARE\\Hexagon\\CABINET VISION";
constexpr const char* kRemoved =
    "Push to Kerfloom was removed: the button in Cabinet Vision and the button on Mozaik's window.";

// A file of the build as Windows names it.
std::string windowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

bool keeperRunning() {
  win32::Handle keeper(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\KerfloomPushKeeper"));
  return static_cast<bool>(keeper);
}

bool buttonExists() { return FindWindowW(L"KerfloomPushPill", nullptr) != nullptr; }

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Every KLPush.exe that runs from under `folder`, ended; the keepers and buttons the
// installs started there are this test's own.
void endProgramsUnder(const fs::path& folder) {
  std::string prefix = foldCase(pathToUtf8(folder));
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    win32::Handle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
    if (!foldCase(win32::narrow(std::wstring_view(image, size))).starts_with(prefix)) continue;
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
  }
}

std::string listing(const fs::path& folder) {
  std::string names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names += pathToUtf8(entry.path().filename()) + " ";
  return names;
}

class InstallExe : public ::testing::Test {
 protected:
  void SetUp() override {
    clearRegistry();
    mozaik::fixture::writeInstall(root.path() / "Mozaik", "2.1.0", "");
    fs::create_directories(downloads());
    fs::copy_file(pathFromUtf8(windowsPath(KLPUSH_EXE)), downloaded());
    for (const char* year : {"2023", "2024"}) {
      auto key = registry.openWrite(RegistryRoot::localMachine, std::string(kMachine) + "\\CV " + year,
                                    Registry::Missing::create);
      ASSERT_TRUE(key && (*key)->setText("Installer_CurrentProductVer", "1.0"));
    }
    // Another program's button in 2024's first slot.
    auto settings = userKey("2024");
    ASSERT_TRUE((*settings)->setText("LinkCommand", "C:\\Other\\send.exe"));
    ASSERT_TRUE((*settings)->setText("LinkLabel", "Send to CNC"));
  }
  void TearDown() override {
    endProgramsUnder(root.path());
    clearRegistry();
  }
  static void clearRegistry() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Hexagon");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Hexagon");
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::wide(kRunKey).c_str(), 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
      RegDeleteValueW(run, L"Kerfloom Push");
      RegCloseKey(run);
    }
  }

  fs::path downloads() const { return root.path() / "Downloads"; }
  fs::path downloaded() const { return downloads() / "KLPush.exe"; }
  fs::path installDir() const { return root.path() / "Ana Lee" / "Local" / "Programs" / "KLPush"; }
  fs::path installed() const { return installDir() / "KLPush.exe"; }

  kl::Result<std::unique_ptr<sys::RegistryKey>> userKey(const std::string& year) {
    return registry.openWrite(RegistryRoot::currentUser, std::string(kMachine) + "\\CV " + year + "\\Settings",
                              Registry::Missing::create);
  }
  std::string userText(const std::string& year, const std::string& name) {
    auto key = registry.openRead(RegistryRoot::currentUser, std::string(kMachine) + "\\CV " + year + "\\Settings");
    if (!key) return "<no key>";
    return (*key)->text(name).value_or("<missing>");
  }
  std::string runValue() {
    auto key = registry.openRead(RegistryRoot::currentUser, kRunKey);
    if (!key) return "<no key>";
    return (*key)->text("Kerfloom Push").value_or("<missing>");
  }
  test::Outcome run(const fs::path& program, std::vector<std::string> args) {
    return test::runProgram(pathToUtf8(program), args);
  }
  void stopKeeper() {
    endProgramsUnder(root.path());
    ASSERT_TRUE(waitFor([] { return !keeperRunning(); }));
  }

  test::TempDir root;
  test::ScopedEnv local{"LOCALAPPDATA", pathToUtf8(root.path() / "Ana Lee" / "Local")};
  test::ScopedEnv roaming{"APPDATA", pathToUtf8(root.path() / "Roaming")};
  test::ScopedEnv mozaikRoot{"KERFLOOM_MOZAIK_ROOT", pathToUtf8(root.path() / "Mozaik")};
  win32::Registry registry;
};

// A window titled as the push window, on a thread of its own; a close request ends it.
class OpenPushWindow {
 public:
  OpenPushWindow() {
    thread_ = std::thread([this] {
      window_ = CreateWindowExW(0, L"STATIC", L"Push to Kerfloom", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
      created_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_CLOSE && message.hwnd == window_) DestroyWindow(window_);
        DispatchMessageW(&message);
        if (!IsWindow(window_)) break;
      }
      closed_ = true;
    });
    while (!created_) std::this_thread::sleep_for(10ms);
  }
  ~OpenPushWindow() {
    if (!closed_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool closed() const { return closed_; }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
  std::atomic<bool> created_ = false;
  std::atomic<bool> closed_ = false;
};

TEST_F(InstallExe, InstallsUpdatesAndRemovesItself) {
  // Cabinet Vision only. From a downloaded copy, with a push window open: the window is
  // closed first, then the files and every release's button.
  test::ScopedEnv noMozaik{"KERFLOOM_MOZAIK_ROOT", pathToUtf8(root.path() / "Nowhere")};
  OpenPushWindow pushWindow;
  test::Outcome first = run(downloaded(), {"--install"});
  EXPECT_EQ(first.status, 0u) << first.err;
  EXPECT_TRUE(pushWindow.closed());
  EXPECT_EQ(first.box, std::nullopt);
  EXPECT_EQ(readFile(installed()).value_or(""), readFile(downloaded()).value_or("?"));
  EXPECT_EQ(readFile(installDir() / "button.png").value_or(""), buttonPicture());
  EXPECT_FALSE(fs::exists(installDir() / "KLPush.exe.new"));
  for (const char* year : {"2023", "2024"}) {
    const char* slot = year == std::string("2024") ? "2" : "";
    EXPECT_EQ(userText(year, std::string("LinkLabel") + slot), "Push to Kerfloom") << year;
    EXPECT_EQ(userText(year, std::string("LinkImage") + slot), pathToUtf8(installDir() / "button.png")) << year;
  }
  EXPECT_EQ(userText("2024", "LinkCommand"), "C:\\Other\\send.exe");
  EXPECT_EQ(userText("2024", "LinkLabel"), "Send to CNC");
  EXPECT_EQ(runValue(), "<missing>");  // no Mozaik, no start-up entry

  // The button's command line, split as Windows splits it: the installed program and the placeholder.
  std::string command = userText("2023", "LinkCommand");
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(win32::wide(command).c_str(), &count);
  ASSERT_EQ(count, 2) << command;
  EXPECT_EQ(fileIdentity(pathFromUtf8(win32::narrow(argv[0]))), fileIdentity(installed())) << command;
  EXPECT_EQ(win32::narrow(argv[1]), "{reportdb}");
  LocalFree(argv);

  // Again from the installed copy: nothing copied, the same slot rewritten.
  auto identity = fileIdentity(installed());
  test::Outcome again = run(installed(), {"--install"});
  EXPECT_EQ(again.status, 0u) << again.err;
  EXPECT_EQ(fileIdentity(installed()), identity);
  EXPECT_EQ(userText("2024", "LinkLabel3"), "<missing>");

  // An update while the installed copy runs leaves it as KLPush.exe.old; a second
  // update while both old copies run still succeeds.
  {
    test::RunningProgram old(pathToUtf8(installed()), {"--serve"});
    std::this_thread::sleep_for(1s);
    test::Outcome update = run(downloaded(), {"--install"});
    EXPECT_EQ(update.status, 0u) << update.err << update.box.value_or("");
    EXPECT_TRUE(fs::exists(installDir() / "KLPush.exe.old"));
    EXPECT_NE(fileIdentity(installed()), identity);
    test::RunningProgram newer(pathToUtf8(installed()), {"--serve"});
    std::this_thread::sleep_for(1s);
    test::Outcome second = run(downloaded(), {"--install"});
    EXPECT_EQ(second.status, 0u) << second.err << second.box.value_or("");
    EXPECT_EQ(readFile(installed()).value_or(""), readFile(downloaded()).value_or("?"));
    EXPECT_FALSE(fs::exists(installDir() / "KLPush.exe.new"));
  }
  test::Outcome tidy = run(downloaded(), {"--install"});
  EXPECT_EQ(tidy.status, 0u) << tidy.err;
  EXPECT_FALSE(fs::exists(installDir() / "KLPush.exe.old"));
  EXPECT_FALSE(fs::exists(installDir() / "KLPush.exe.old2"));

  // Removal from the installed copy leaves that copy; from the downloaded one, nothing stays.
  test::Outcome removed = run(installed(), {"--uninstall"});
  EXPECT_EQ(removed.status, 0u) << removed.err;
  EXPECT_EQ(removed.box, kRemoved);
  EXPECT_TRUE(fs::exists(installed()));
  EXPECT_FALSE(fs::exists(installDir() / "button.png"));
  EXPECT_EQ(userText("2023", "LinkLabel"), "<missing>");
  EXPECT_EQ(userText("2024", "LinkLabel2"), "<missing>");
  EXPECT_EQ(userText("2024", "LinkLabel"), "Send to CNC");

  // A file held open by another program stays, and the box says where.
  {
    ASSERT_TRUE(writeFile(installDir() / "button.png", buttonPicture()));
    win32::Handle held(CreateFileW((installDir() / "button.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    test::Outcome partly = run(downloaded(), {"--uninstall"});
    EXPECT_EQ(partly.status, 1u) << partly.err;
    EXPECT_EQ(partly.box, "Push to Kerfloom could not be removed completely. Still there: in the folder " +
                              pathToUtf8(installDir()) +
                              ": button.png. Close Kerfloom Push and Cabinet Vision, then remove it again.");
    EXPECT_FALSE(fs::exists(installed()));
  }

  test::Outcome gone = run(downloaded(), {"--uninstall"});
  EXPECT_EQ(gone.status, 0u) << gone.err;
  EXPECT_EQ(gone.box, kRemoved);
  EXPECT_FALSE(fs::exists(installDir())) << listing(installDir());
  EXPECT_TRUE(fs::exists(root.path() / "Ana Lee" / "Local" / "Programs"));
}

TEST_F(InstallExe, WithMozaikTheButtonStartsWithWindowsAndRemovalEndsIt) {
  // The shortcuts that earlier versions left go, also read-only and hidden, and no other.
  const fs::path desktop = root.path() / "Desktop";
  const fs::path programs = root.path() / "Start Menu" / "Programs";
  test::ScopedShellFolders redirected(desktop, programs);
  const fs::path old = L"Push to Kerfloom (Mozaik).lnk";
  for (const fs::path& file : {desktop / old, programs / old, root.path() / old}) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(test::makeShortcut(file, windowsPath(KLPUSH_EXE)));
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  }

  test::Outcome installedNow = run(downloaded(), {"--install"});
  EXPECT_EQ(installedNow.status, 0u) << installedNow.err;
  EXPECT_FALSE(fs::exists(desktop / old));
  EXPECT_FALSE(fs::exists(programs / old));
  EXPECT_TRUE(fs::exists(root.path() / old));
  SetFileAttributesW((root.path() / old).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(runValue(), "\"" + pathToUtf8(installed()) + "\" --watch");
  EXPECT_TRUE(waitFor(keeperRunning));
  ASSERT_TRUE(waitFor(buttonExists));

  // A push window of the installed copy is open, so its program is running.
  test::TempDir browserFolder;
  test::ScopedEnv browserLog{"KL_FAKE_BROWSER", browserFolder.utf8()};
  test::FakeEdgeInstalled edge{windowsPath(FAKE_BROWSER_EXE)};
  test::RunningProgram window(pathToUtf8(installed()), {});
  ASSERT_TRUE(waitFor([] { return FindWindowW(L"KLFakeBrowser", L"Push to Kerfloom") != nullptr; }, 60s));

  test::Outcome gone = run(downloaded(), {"--uninstall"});
  EXPECT_EQ(gone.status, 0u) << gone.err;
  EXPECT_EQ(gone.box, kRemoved);
  EXPECT_EQ(window.wait(20s), std::optional<DWORD>(0)) << "the push window was left open";
  EXPECT_EQ(runValue(), "<missing>");
  EXPECT_TRUE(waitFor([] { return !keeperRunning(); }));
  EXPECT_FALSE(fs::exists(installDir())) << listing(installDir());
}

// A copy of the program whose version resource tells another version.
void writeCopyOfVersion(const fs::path& to, uint16_t major, uint16_t minor) {
  std::string program = readFile(pathFromUtf8(windowsPath(KLPUSH_EXE))).value_or("");
  // The fixed file information that follows the resource's UTF-16 key.
  const std::u16string key = u"VS_VERSION_INFO";
  size_t at = program.find(std::string_view(reinterpret_cast<const char*>(key.data()), key.size() * 2));
  if (at != std::string::npos) at = program.find("\xBD\x04\xEF\xFE", at);
  ASSERT_NE(at, std::string::npos);
  const uint32_t words[2] = {uint32_t{major} << 16 | minor, 0};
  std::memcpy(program.data() + at + 8, words, sizeof words);
  fs::create_directories(to.parent_path());
  ASSERT_TRUE(writeFile(to, program));
}

TEST_F(InstallExe, AnOlderCopyLeavesTheNewerInstallAndOpensItsWindow) {
  ASSERT_EQ(run(downloaded(), {"--install"}).status, 0u);
  stopKeeper();
  auto current = win32::fileVersion(installed());
  ASSERT_TRUE(current);
  EXPECT_EQ(install::versionText(*current), kVersion);
  EXPECT_EQ(win32::fileVersion(installDir() / "button.png"), std::nullopt);

  const fs::path older = downloads() / "old" / "KLPush.exe";
  writeCopyOfVersion(older, 0, 1);
  ASSERT_EQ(win32::fileVersion(older), (std::array<uint16_t, 4>{0, 1, 0, 0}));
  auto identity = fileIdentity(installed());
  test::Outcome kept = run(older, {"--install"});
  EXPECT_EQ(kept.status, 0u) << kept.err << kept.box.value_or("");
  EXPECT_EQ(fileIdentity(installed()), identity);
  EXPECT_EQ(readFile(installed()).value_or(""), readFile(downloaded()).value_or("?"));
  const fs::path log = root.path() / "Roaming" / "Kerfloom" / "Push" / "push.log";
  EXPECT_NE(readFile(log).value_or("").find(" kept the installed Kerfloom Push " + std::string(kVersion) +
                                            ": this copy is the older 0.1.0\r\n"),
            std::string::npos)
      << readFile(log).value_or("");
  stopKeeper();

  // Started as a window, it opens the installed program's window with its arguments.
  test::TempDir browserFolder;
  test::ScopedEnv browserLog{"KL_FAKE_BROWSER", browserFolder.utf8()};
  test::FakeEdgeInstalled edge{windowsPath(FAKE_BROWSER_EXE)};
  test::RunningProgram window(pathToUtf8(older), {"--mozaik"});
  EXPECT_EQ(window.wait(30s), std::optional<DWORD>(0)) << window.box.value_or("");
  HWND shown = nullptr;
  ASSERT_TRUE(waitFor([&] { return (shown = FindWindowW(L"KLFakeBrowser", L"Push to Kerfloom")) != nullptr; }, 60s));
  EXPECT_NE(readFile(log).value_or("").find(" opened the installed Kerfloom Push " + std::string(kVersion) +
                                            " in place of this older copy 0.1.0\r\n"),
            std::string::npos);
  EXPECT_EQ(fileIdentity(installed()), identity);
  PostMessageW(shown, WM_CLOSE, 0, 0);
}

// The page's state, asked at the address (token included) the window was opened on. A
// server that does not answer fails here, well within the test's own time limit.
std::string pageState(const std::string& address) {
  size_t query = address.find("?t=");
  if (query == std::string::npos) return "<no token in " + address + ">";
  win32::WinHttp http;
  sys::HttpRequest request{
      "GET", address.substr(0, query) + "api/state", {{"X-Push-Token", address.substr(query + 3)}}, {}};
  request.limits.whole = 20s;
  auto answer = http.send(Context::background(), request, 1 << 20);
  if (!answer) return answer.error().message();
  return answer->body;
}

TEST_F(InstallExe, AFirstStartOfADownloadedCopyInstallsBeforeTheWindow) {
  // Serving the page without a window installs nothing and starts no keeper; once the
  // address is printed, the install would have been done.
  {
    test::TempDir output;
    test::RunningProgram serving(pathToUtf8(downloaded()), {"--serve"}, {}, output.path() / "out");
    ASSERT_TRUE(waitFor([&] { return readFile(output.path() / "out").value_or("").ends_with("\n"); }, 60s));
    EXPECT_TRUE(fs::exists(root.path() / "Roaming" / "Kerfloom" / "Push" / "last-launch.txt"));
    EXPECT_FALSE(fs::exists(installDir())) << listing(installDir());
    EXPECT_EQ(userText("2024", "LinkLabel2"), "<missing>");
    EXPECT_EQ(runValue(), "<missing>");
    EXPECT_FALSE(keeperRunning());
  }

  // No install folder yet: this is not the installed copy. The window opens once the
  // install is done, and the page names the places that got a button.
  {
    test::TempDir browserFolder;
    test::ScopedEnv browserLog{"KL_FAKE_BROWSER", browserFolder.utf8()};
    test::FakeEdgeInstalled edge{windowsPath(FAKE_BROWSER_EXE)};
    test::RunningProgram window(pathToUtf8(downloaded()), {});
    std::optional<std::string> address;
    ASSERT_TRUE(waitFor([&] { return (address = test::navigatedTo(browserFolder.path())).has_value(); }, 60s));
    EXPECT_EQ(readFile(installed()).value_or(""), readFile(downloaded()).value_or("?"));
    EXPECT_NE(pageState(*address).find(R"("installed":["2024","2023","Mozaik"])"), std::string::npos)
        << pageState(*address);
    HWND shown = nullptr;
    ASSERT_TRUE(waitFor([&] { return (shown = FindWindowW(L"KLFakeBrowser", L"Push to Kerfloom")) != nullptr; }));
    PostMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_EQ(window.wait(20s), std::optional<DWORD>(0)) << window.box.value_or("");
  }
  EXPECT_EQ(userText("2024", "LinkLabel2"), "Push to Kerfloom");
  EXPECT_EQ(userText("2023", "LinkLabel"), "Push to Kerfloom");
  EXPECT_EQ(runValue(), "\"" + pathToUtf8(installed()) + "\" --watch");
  EXPECT_TRUE(waitFor(keeperRunning));

  // A same-named copy elsewhere copies itself again.
  stopKeeper();
  auto identity = fileIdentity(installed());
  run(downloaded(), {});
  EXPECT_NE(fileIdentity(installed()), identity);

  // The installed copy copies nothing and starts the missing keeper.
  stopKeeper();
  identity = fileIdentity(installed());
  run(installed(), {});
  EXPECT_EQ(fileIdentity(installed()), identity);
  EXPECT_TRUE(waitFor(keeperRunning));
}

TEST_F(InstallExe, NothingToPushFromStopsInABoxAndWritesNothing) {
  clearRegistry();
  test::ScopedEnv noMozaik{"KERFLOOM_MOZAIK_ROOT", pathToUtf8(root.path() / "Nowhere")};
  // The install that a downloaded copy's window makes first stops the same way, before
  // any window.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--install"}, std::vector<std::string>{}}) {
    test::Outcome r = run(downloaded(), args);
    EXPECT_EQ(r.status, 1u) << args.size();
    EXPECT_EQ(
        r.box,
        "Neither Cabinet Vision nor Mozaik was found on this PC, so there is nothing to push from. Install Kerfloom "
        "Push on the PC that runs your design program");
    EXPECT_FALSE(fs::exists(root.path() / "Ana Lee")) << args.size();
  }
}

}  // namespace
}  // namespace kl::install
