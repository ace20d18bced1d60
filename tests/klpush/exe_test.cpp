// The real KLPush.exe under Windows: exit statuses, output, the launch note, and a
// new window process started by openOnMozaikJob.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "base/command_line.h"
#include "base/file.h"
#include "base/handle_win32.h"
#include "base/version.h"
#include "klpush/open_window.h"
#include "pill/picture.h"
#include "support/app_data.h"
#include "support/result.h"
#include "support/sys/fake_processes.h"
#include "support/win32/program_run.h"
#include "sys/win32/process.h"
#include "sys/win32/wide.h"

namespace kl::klpush {
namespace {

using namespace std::chrono_literals;

// The path of the build is glued to Z:, the drive on which Wine shows the Unix root, and its
// slashes are turned: /build/KLPush.exe becomes Z:\build\KLPush.exe.
std::string exePath() {
  std::string path = "Z:" KLPUSH_EXE;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

using test::dismissBox;
using test::Outcome;

Outcome runKLPush(const std::vector<std::string>& args) { return test::runProgram(exePath(), args); }

TEST(KLPushExe, VersionAndFlagErrors) {
  Outcome version = runKLPush({"--version"});
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, std::string(kVersion) + "\n");

  Outcome help = runKLPush({"-h"});
  EXPECT_EQ(help.status, 0u);
  EXPECT_TRUE(help.err.starts_with("Usage of ")) << help.err;

  // The unknown flag must win over the --version after it, so nothing reaches standard output. The
  // message names the flag with one dash although two were typed.
  Outcome nonsense = runKLPush({"--nonsense", "--version"});
  EXPECT_EQ(nonsense.status, 2u);
  EXPECT_TRUE(nonsense.err.starts_with("flag provided but not defined: -nonsense\nUsage of ")) << nonsense.err;
  EXPECT_EQ(nonsense.out, "");
}

// Typed into a Command Prompt, whose console the program finds for itself.
TEST(KLPushExe, OutputReachesTheConsoleItWasTypedInto) {
  std::string host = "Z:" CONSOLE_HOST_EXE;
  for (char& c : host) c = c == '/' ? '\\' : c;
  // The host starts the program without standard handles, so what comes back here was read off the
  // console's screen.
  Outcome version = test::runProgram(host, {exePath(), "--version"});
  EXPECT_EQ(version.status, 0u);
  // The second line break is the empty row the cursor stands on after the version: the host copies
  // every row down to the cursor's and ends each with a break.
  EXPECT_EQ(version.out, std::string(kVersion) + "\n\n");
  Outcome nonsense = test::runProgram(host, {exePath(), "--nonsense"});
  EXPECT_EQ(nonsense.status, 2u);
  // Errors are looked for in out here, because the host reports whatever the screen shows,
  // whichever stream it came from.
  EXPECT_TRUE(nonsense.out.starts_with("flag provided but not defined: -nonsense\nUsage of ")) << nonsense.out;
}

TEST(KLPushExe, LaunchNoteKeepsTheArgumentsAsGiven) {
  test::ScopedAppData appData;
  // A space and a closing backslash together are the hard case of Windows quoting: a lone
  // backslash before the closing quote would escape it and run the next argument into this one.
  // The literal is split after \xBC because a hex escape takes in all hex digits that follow, and
  // the c of "che" is one.
  const std::string folder =
      "C:\\Jobs\\K\xC3\xBC"
      "che 12\\";
  // From the installed copy, which installs nothing before the window.
  const std::string program = appData.install(pathFromUtf8(exePath()));
  Outcome r = test::runProgram(program, {"--mozaik", "--job", folder, "say \"hi\""});
  EXPECT_EQ(r.status, 1u);  // no browser to draw the window under Wine
  ASSERT_TRUE(r.box.has_value());

  auto note = readFile(appData.settings() / "last-launch.txt");
  ASSERT_OK(note);
  std::string expectedArgs =
      "arg 0: " + program + "\r\narg 1: --mozaik\r\narg 2: --job\r\narg 3: " + folder + "\r\narg 4: say \"hi\"\r\n";
  EXPECT_TRUE(note->starts_with("started: ")) << *note;
  // Finding the version and the arguments as one run shows that no line stands between them; the
  // check after it shows that none follows.
  EXPECT_NE(note->find("\r\nversion: " + std::string(kVersion) + "\r\n" + expectedArgs), std::string::npos) << *note;
  EXPECT_TRUE(note->ends_with(expectedArgs)) << *note;

  auto log = readFile(appData.settings() / "push.log");
  ASSERT_TRUE(log);
  // The box has the sentence; the log keeps what lay under it too.
  EXPECT_NE(log->find(" stopped: " + *r.box + ": neither Microsoft Edge nor Google Chrome was found\r\n"),
            std::string::npos)
      << *log;
}

TEST(KLPushExe, DamagedSettingsStopBeforeTheLaunchNote) {
  test::ScopedAppData appData;
  std::filesystem::create_directories(appData.settings());
  // This is valid JSON of the wrong shape, so settings count as damaged even when they parse.
  ASSERT_TRUE(writeFile(appData.settings() / "config.json", "{\"links\": 7}"));
  Outcome r = runKLPush({});
  EXPECT_EQ(r.status, 1u);
  ASSERT_TRUE(r.box.has_value());
  EXPECT_NE(r.box->find(" is damaged. Delete that file and connect again: "), std::string::npos) << *r.box;
  EXPECT_FALSE(std::filesystem::exists(appData.settings() / "last-launch.txt"));
}

// Reads one string from the version block, under the key for US English (0409) in Unicode (04b0).
// The pointer that VerQueryValueW gives lies inside info, so the text is turned into a string of
// its own before returning. An absent or empty entry becomes "<missing>", which then shows up in
// the failed comparison.
std::string versionText(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return "<missing>";
  return win32::narrow(static_cast<const wchar_t*>(value));
}

TEST(KLPushExe, CarriesItsVersionResource) {
  std::wstring exe = win32::wide(exePath());
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_NE(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(kVersion, "%u.%u.%u", &major, &minor, &patch), 3);
  // Each DWORD packs two 16-bit parts: version 1.2.3 gives 0x00010002 here and 0x00030000 in the
  // next, whose low half stays 0 because kVersion has three parts.
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
  EXPECT_EQ(versionText(info, L"ProductName"), "Kerfloom Push");
  EXPECT_EQ(versionText(info, L"FileDescription"), "Kerfloom Push");
  EXPECT_EQ(versionText(info, L"FileVersion"), kVersion);
  EXPECT_EQ(versionText(info, L"ProductVersion"), kVersion);
  EXPECT_EQ(versionText(info, L"InternalName"), "KLPush");
  EXPECT_EQ(versionText(info, L"OriginalFilename"), "KerfloomPush.exe");
  EXPECT_EQ(versionText(info, L"CompanyName"), "Kerfloom");

  // Mapped as data, the program's resources can be read without running any of its code.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  for (int px : {16, 20, 24, 32, 40, 48, 64, 256}) {
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, px, px, 0);
    EXPECT_NE(icon, nullptr) << px;
    // Icons loaded without LR_SHARED belong to the caller, so each one is destroyed here.
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(module);
}

TEST(KLPushExe, OpenOnMozaikJobHandsTheFolderOverIntact) {
  test::ScopedAppData appData;
  const std::string folder =
      "C:\\Jobs\\Smith \"North\" K\xC3\xBC"
      "che\\";
  // KLPush.exe in place of this test program, started through the real adapter.
  win32::Processes real;
  test::FakeProcesses processes;
  processes.self = appData.install(pathFromUtf8(exePath()));
  // The fake only supplies the program's own path; the start itself is passed on to the real
  // adapter, so the arguments go through a genuine Windows command line.
  processes.onStart = [&](const test::FakeProcesses::Started& s) {
    return real.startDetached(s.program, s.args, s.hidden);
  };
  mozaik::Job job;
  job.Folder = folder;
  openOnMozaikJob(processes, job);

  std::string note;
  bool dismissed = false;
  // The new process is detached and gives nothing to wait on, so the loop looks every 50 ms, for
  // up to 30 s, for two signs: its box was dismissed and its note has text. A note that is not
  // there yet reads as empty.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (!dismissed) dismissed = dismissBox(0).has_value();
    note = readFile(appData.settings() / "last-launch.txt").value_or("");
    if (dismissed && !note.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(note.ends_with("arg 1: --mozaik\r\narg 2: --job\r\narg 3: " + folder + "\r\n")) << note;
  EXPECT_TRUE(dismissed);
}

// stb allocates the pixels itself, so they must go back through stbi_image_free and not delete.
struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

TEST(KLPushExe, PillPngWritesTheButtonSheet) {
  test::ScopedAppData appData;
  test::TempDir dir;
  const std::string file = dir.utf8() + "\\button sheet.png";
  Outcome r = runKLPush({"--watch", "--pill-png", file});  // the picture wins over the keeper
  EXPECT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.box.has_value());

  auto png = readFile(pathFromUtf8(file));
  ASSERT_OK(png);
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for RGBA whatever the file holds, while channels reports what the file itself
  // had, which is why it is checked separately.
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()),
                                                                 static_cast<int>(png->size()), &w, &h, &channels, 4));
  ASSERT_TRUE(pixels);
  // The size follows from pictures of 66 by 48 at scale 1 and 99 by 72 at 1.5, with 20 pixels
  // around and between them: 20 + 66 + 20 + 66 + 20 + 99 + 20 + 99 + 20 = 430 wide and 20 + 72 +
  // 20 = 112 high. These checks stop the test on a mismatch, before any pixel is read by position.
  ASSERT_EQ(w, 430);
  ASSERT_EQ(h, 112);
  EXPECT_EQ(channels, 4);
  auto pixel = [&](int x, int y) {
    const stbi_uc* p = pixels.get() + (static_cast<size_t>(y) * w + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Each picture's top edge at y = 20: its corner is background, its pill where it belongs.
  const std::vector<int> grey{240, 240, 240, 255}, green{23, 83, 26, 255}, hover{31, 107, 35, 255};
  for (int left : {20, 106, 192, 311}) EXPECT_EQ(pixel(left, 20), grey) << left;
  // The samples lie halfway down each picture, near its left end; the larger ones use the same
  // spot times 1.5, so 15 and 24 become 22 and 36.
  EXPECT_EQ(pixel(20 + 15, 20 + 24), green);
  EXPECT_EQ(pixel(106 + 15, 20 + 24), hover);
  EXPECT_EQ(pixel(192 + 22, 20 + 36), green);
  EXPECT_EQ(pixel(311 + 22, 20 + 36), hover);

  std::vector<pill::Image> pictures = {pill::Picture(false, 1.0), pill::Picture(true, 1.0), pill::Picture(false, 1.5),
                                       pill::Picture(true, 1.5)};
  pill::Image expected = pill::sheet(pictures);
  // PNG loses nothing, so the file must match, byte for byte, the sheet drawn in this process from
  // the same four pictures in the same order.
  EXPECT_TRUE(std::vector<std::uint8_t>(pixels.get(), pixels.get() + expected.rgba.size()) == expected.rgba);

  // A place that cannot be written: the reason on standard error only, no box, no log.
  Outcome refused = runKLPush({"--pill-png", dir.utf8() + "\\missing\\button.png"});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_TRUE(refused.err.starts_with("could not write the picture of the button to ")) << refused.err;
  EXPECT_TRUE(refused.err.ends_with("\n")) << refused.err;
  EXPECT_FALSE(refused.box.has_value());
  EXPECT_FALSE(std::filesystem::exists(appData.settings() / "push.log"));
}

}  // namespace
}  // namespace kl::klpush
