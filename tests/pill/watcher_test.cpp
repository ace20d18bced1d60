/*
 * Drives the watcher against a fake desktop and clock, so what it decides can be checked without
 * real windows or real waiting. A test arranges windows, processes and jobs in a Scene, then calls
 * update() or sends an event; the watcher reads the fakes and shows, moves, paints or hides the
 * button on the same fake desktop. Changing the fakes alone has no effect until such a call.
 * Besides the button, the tests count job listings, paints, hooks and log lines, because much of
 * what they pin down is work that must not be repeated. Title parsing is tested apart, directly
 * through jobInTitle.
 */
#include "pill/watcher.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/text.h"
#include "support/app_data.h"
#include "support/sys/fake_clock.h"
#include "support/sys/fake_desktop.h"

namespace kl::pill {
namespace {

constexpr sys::Window kButton = 1;
constexpr sys::Window kMozaik = 2;
constexpr sys::Window kNotepad = 3;
constexpr sys::Window kMozaikAgain = 4;  // a window of a second Mozaik process
constexpr uint32_t kMozaikPid = 10;
constexpr uint32_t kNotepadPid = 20;
constexpr uint32_t kMozaikAgainPid = 11;
// Differs from the listed job "Smith Kitchen" in letter case and ends in two spaces, so each test
// that uses it also relies on both being tolerated. The "Smith" before the parenthesis must not be
// taken for the job.
const char* const kTitle = "Mozaik 7 - Smith (Job:SMITH kitchen)  ";

// The name is copied into Name and not moved, because Folder is built from it afterwards. Folder
// follows the same rule as the folder callback in Scene, so whole jobs can be compared with ==.
mozaik::Job job(std::string name) { return {.Name = name, .Folder = "C:\\Mozaik\\Jobs\\" + name}; }

// A desktop with Mozaik in front, its title naming one of two jobs.
struct Scene {
  // Declared first so that it is in place before the watcher is built and goes away after it;
  // count() reads the log from its settings folder.
  test::ScopedAppData appData;
  test::FakeDesktop desktop;
  test::FakeClock clock;
  // Held as a Result so that a test can add a job with push_back or replace the whole list by a
  // failure.
  Result<std::vector<mozaik::Job>> jobs = std::vector{job("Other"), job("Smith Kitchen")};
  // Goes up each time the watcher asks for the jobs, which shows whether it reused a job it had
  // already found.
  int listings = 0;
  std::vector<mozaik::Job> clicked;
  // Must stay below the members it uses: it takes desktop and clock at construction, and its
  // callbacks reach jobs, listings and clicked through this. Members are built in order of
  // declaration and destroyed in reverse, so the watcher goes first.
  Watcher watcher{desktop,
                  clock,
                  [this] {
                    ++listings;
                    return jobs;
                  },
                  [](std::string_view name) { return "C:\\Mozaik\\Jobs\\" + std::string(name); },
                  [this](const mozaik::Job& j) { clicked.push_back(j); },
                  kButton};

  Scene() {
    // The two Mozaik paths differ in letter case, drive and kind of slash, and both have to be
    // recognised as Mozaik.
    desktop.images = {{kMozaikPid, "C:\\Program Files\\Mozaik\\MOZAIK.EXE"},
                      {kNotepadPid, "C:\\Windows\\notepad.exe"},
                      {kMozaikAgainPid, "D:/Mozaik/Mozaik.exe"}};
    desktop.windows[kMozaik] = {.pid = kMozaikPid, .title = kTitle};
    desktop.windows[kNotepad] = {.pid = kNotepadPid, .title = "Untitled - Notepad"};
    desktop.windows[kMozaikAgain] = {.pid = kMozaikAgainPid, .title = kTitle};
    desktop.front = kMozaik;
  }

  // Sets the front window before sending the event, so that the desktop and the event agree when
  // the watcher looks.
  void front(sys::Window w) {
    desktop.front = w;
    watcher.onEvent(event::kForeground, w, 0);
  }
  // Puts the left edge at 100 and the top at 50, so the right edge is 100 + w. It tells the
  // watcher nothing: a test has to call update() or send an event afterwards.
  void width(int w, unsigned dpi) {
    desktop.windows[kMozaik].frame = sys::Frame{100, 50, 100 + w, 850};
    desktop.windows[kMozaik].dpi = dpi;
  }
  // Counts log lines that end in exactly this text. The space in front and the line break behind
  // keep a longer text from matching, and a log that does not exist counts as empty.
  size_t count(const std::string& line) const {
    std::string log = readFile(appData.settings() / "push.log").value_or("");
    size_t n = 0;
    for (size_t at = log.find(" " + line + "\r\n"); at != std::string::npos; at = log.find(" " + line + "\r\n", at + 1))
      ++n;
    return n;
  }
};

TEST(JobInTitle, FindsTheJobThatTheTitleEndsWith) {
  const std::string longName(100000, 'x');
  // Lists longName as a job too, so that the very long title has something to match.
  const JobList jobs = [&] {
    return Result<std::vector<mozaik::Job>>(
        std::vector{job("Other"), job("Smith Kitchen"), job("Smith (2)"), job(longName)});
  };
  struct Case {
    std::string title;
    std::optional<std::string> name;
  };
  // The marker "(Job:" must match in letter case and the closing parenthesis must be the last
  // thing but white space, while the name itself is compared without regard to case or surrounding
  // blanks. A name may contain parentheses, as in "Smith (2)", but no line break.
  const Case cases[] = {
      {"Mozaik 7 - Smith (Job:SMITH kitchen)  ", "Smith Kitchen"},
      {"(Job: other )", "Other"},
      {"Mozaik (Job:Other)\t\r\n", "Other"},
      {"Mozaik (Job:Smith (2))", "Smith (2)"},
      {"Mozaik (Job:Old\nKitchen)\n(Job:Other)", "Other"},
      {"Mozaik (Job:Other) - saved", std::nullopt},
      {"Mozaik (Job:)", std::nullopt},
      {"Mozaik (job:Other)", std::nullopt},
      {"Mozaik (Job:Smith\nKitchen)", std::nullopt},
      {"Mozaik (Job:Jones)", std::nullopt},
      {"", std::nullopt},
      {")", std::nullopt},
      // Window titles come from other programs: no length may cost the stack.
      {"Mozaik (Job:" + longName + ")", longName},
      {"Mozaik (Job:Other)" + std::string(100000, ' '), "Other"},
      {"Mozaik " + std::string(100000, '(') + "Job:Other)", "Other"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, since some titles are over 100,000 long and would flood a failure
    // message.
    SCOPED_TRACE(quote(c.title.substr(0, 60)));
    auto found = jobInTitle(c.title, jobs);
    ASSERT_EQ(found.has_value(), c.name.has_value());
    if (found) {
      // Compares with the spelling in the job list, not the one in the title: "SMITH kitchen" has
      // to come back as "Smith Kitchen".
      EXPECT_EQ(found->Name, *c.name);
    }
  }
}

TEST(Watcher, ShowsTheButtonOnlyOnAWideEnoughMozaikWindowWithAJob) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    bool shown;
    // The position and scale are compared only when the button is expected to show, so the hidden
    // cases leave them out.
    int x = 0;
    int y = 0;
    double scale = 1.0;
  };
  // The window must be at least 760 wide times the scale, and the button sits 70 left of the right
  // edge and 52 below the top, both scaled. At 144 DPI the limit is 1140; a window that wide ends
  // at 1240, giving x = 1240 - 105 = 1135 and y = 50 + 78 = 128. At 120 DPI, 70 * 1.25 = 87.5
  // rounds to 88, so x = 1100 - 88 = 1012.
  const Case cases[] = {
      {"job in another letter case, trailing spaces", [](Scene&) {}, true, 1230, 102},
      {"another program", [](Scene& s) { s.desktop.front = kNotepad; }, false},
      {"nothing in front", [](Scene& s) { s.desktop.front = 0; }, false},
      {"a process that cannot be opened", [](Scene& s) { s.desktop.images.erase(kMozaikPid); }, false},
      {"minimized", [](Scene& s) { s.desktop.windows[kMozaik].minimized = true; }, false},
      {"not visible", [](Scene& s) { s.desktop.windows[kMozaik].visible = false; }, false},
      {"759 wide at 96 DPI", [](Scene& s) { s.width(759, 96); }, false},
      {"760 wide at 96 DPI", [](Scene& s) { s.width(760, 96); }, true, 790, 102},
      {"1139 wide at 144 DPI", [](Scene& s) { s.width(1139, 144); }, false},
      {"1140 wide at 144 DPI", [](Scene& s) { s.width(1140, 144); }, true, 1135, 128, 1.5},
      {"120 DPI rounds half away from zero", [](Scene& s) { s.width(1000, 120); }, true, 1012, 115, 1.25},
      {"no DPI answer counts as 96", [](Scene& s) { s.width(760, 0); }, true, 790, 102},
      {"frame unreadable", [](Scene& s) { s.desktop.windows[kMozaik].frame.reset(); }, false},
      {"title without a job", [](Scene& s) { s.desktop.windows[kMozaik].title = "Mozaik 7 - Smith"; }, false},
      {"title naming a job that is not there",
       [](Scene& s) { s.desktop.windows[kMozaik].title = "Mozaik (Job:Jones)"; }, false},
      {"jobs that cannot be listed", [](Scene& s) { s.jobs = fail("could not read the jobs folder"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, so no job, host or paint carries over from the one before.
    Scene s;
    c.arrange(s);
    s.watcher.update();
    EXPECT_EQ(s.desktop.buttonShown, c.shown);
    EXPECT_EQ(s.watcher.shown(), c.shown);
    // Hidden means more than not visible: nothing was painted, and no window is kept as host.
    if (!c.shown) {
      EXPECT_TRUE(s.desktop.paints.empty());
      EXPECT_EQ(s.watcher.host(), 0u);
      continue;
    }
    EXPECT_EQ(s.desktop.x, c.x);
    EXPECT_EQ(s.desktop.y, c.y);
    ASSERT_EQ(s.desktop.paints.size(), 1u);
    EXPECT_EQ(s.desktop.paints[0].scale, c.scale);
    EXPECT_FALSE(s.desktop.paints[0].hover);
    EXPECT_EQ(s.watcher.job(), job("Smith Kitchen"));
  }
}

// The expected scale is the monitor's DPI over 96 in each case, whatever DPI the window itself
// reports. An unaware Mozaik that reports 96 on a 144 DPI monitor still gets a button at 1.5.
TEST(Watcher, TheButtonTakesTheScaleAtWhichMozaikShowsWhateverItsAwareness) {
  using sys::DpiAwareness;
  // Frames are in screen pixels, as this process (per-monitor aware) reads them.
  for (unsigned monitor : {96u, 120u, 144u, 192u}) {
    struct Case {
      const char* name;
      DpiAwareness awareness;
      unsigned window;  // what Mozaik is told to draw for
    };
    const Case cases[] = {
        {"unaware", DpiAwareness::unaware, 96},
        {"system aware at 120 DPI", DpiAwareness::system, 120},
        {"per-monitor aware", DpiAwareness::perMonitor, monitor},
        {"per-monitor aware, told as 96 DPI as Wine does", DpiAwareness::perMonitor, 96},
        {"awareness unknown", DpiAwareness::unknown, monitor},
        {"nothing known but the monitor", DpiAwareness::unknown, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on a monitor of " + std::to_string(monitor) + " DPI");
      Scene s;
      // 2000 is wide enough at the largest scale here, where the limit is 760 * 2 = 1520.
      s.width(2000, c.window);
      s.desktop.windows[kMozaik].awareness = c.awareness;
      s.desktop.windows[kMozaik].monitorDpi = monitor;
      s.watcher.update();
      const double scale = monitor / 96.0;
      ASSERT_TRUE(s.desktop.buttonShown);
      EXPECT_EQ(s.watcher.scale(), scale);
      EXPECT_EQ(s.desktop.x, 2100 - static_cast<int>(std::lround(70 * scale)));
      EXPECT_EQ(s.desktop.y, 50 + static_cast<int>(std::lround(52 * scale)));
      ASSERT_EQ(s.desktop.paints.size(), 1u);
      EXPECT_EQ(s.desktop.paints[0].scale, scale);

      // Too narrow for the button at that scale.
      s.width(static_cast<int>(760 * scale) - 1, c.window);
      s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
      EXPECT_FALSE(s.desktop.buttonShown);
    }
  }
}

TEST(Watcher, FollowsMovesWithoutReadingTheJobsOrRepainting) {
  Scene s;
  s.watcher.update();
  for (int i = 0; i < 5; ++i) {
    s.desktop.windows[kMozaik].frame = sys::Frame{i, 10 * i, 1000 + i, 800};
    s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
  }
  // The last move, i = 4, put the top right corner at (1004, 40). Five moves cost no further
  // listing and no further paint.
  EXPECT_EQ(s.desktop.x, 1004 - 70);
  EXPECT_EQ(s.desktop.y, 40 + 52);
  EXPECT_EQ(s.listings, 1);
  EXPECT_EQ(s.desktop.paints.size(), 1u);
  EXPECT_EQ(s.count("Mozaik window \"Mozaik 7 - Smith (Job:SMITH kitchen)  \": job Smith Kitchen"), 1u);

  // Events of parts of the window, or of other windows, change nothing.
  s.desktop.windows[kMozaik].frame = sys::Frame{0, 0, 2000, 800};
  s.watcher.onEvent(event::kLocationChanged, kMozaik, -4);
  s.watcher.onEvent(event::kLocationChanged, kNotepad, 0);
  s.watcher.onEvent(0x8002, kMozaik, 0);
  EXPECT_EQ(s.desktop.x, 934);

  // A new scale repaints; the button in front changes nothing.
  s.desktop.windows[kMozaik].dpi = 144;
  s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
  ASSERT_EQ(s.desktop.paints.size(), 2u);
  EXPECT_EQ(s.desktop.paints[1].scale, 1.5);
  // If the button counted as another program in front, it would hide itself. The host has to stay,
  // and with it the single hook.
  s.desktop.front = kButton;
  s.watcher.update();
  EXPECT_TRUE(s.desktop.buttonShown);
  EXPECT_EQ(s.desktop.hooks.size(), 1u);
}

TEST(Watcher, AMozaikWindowWithoutTheButtonIsNotLookedAtAgainOnEachMove) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    std::string line;  // logged once
  };
  // The job is looked for before the width and frame matter, so the first two cases still log the
  // job they found.
  const Case cases[] = {
      {"too narrow", [](Scene& s) { s.width(700, 96); },
       "Mozaik window \"Mozaik 7 - Smith (Job:SMITH kitchen)  \": job Smith Kitchen"},
      {"frame unreadable", [](Scene& s) { s.desktop.windows[kMozaik].frame.reset(); },
       "Mozaik window \"Mozaik 7 - Smith (Job:SMITH kitchen)  \": job Smith Kitchen"},
      {"names a job that is not there", [](Scene& s) { s.desktop.windows[kMozaik].title = "Mozaik (Job:Jones)"; },
       "Mozaik window \"Mozaik (Job:Jones)\": no job open"},
      {"Mozaik not found", [](Scene& s) { s.jobs = fail("Mozaik was not found on this PC"); },
       "Mozaik window \"Mozaik 7 - Smith (Job:SMITH kitchen)  \": no job open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.arrange(s);
    s.watcher.update();
    for (int i = 0; i < 5; ++i) s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
    EXPECT_FALSE(s.desktop.buttonShown);
    // A search that found nothing, or failed, is remembered as well; otherwise each of the five
    // moves would list the jobs again.
    EXPECT_EQ(s.listings, 1);
    EXPECT_EQ(s.count(c.line), 1u);
  }

  // Made wide enough, it shows the job already found.
  Scene s;
  s.width(700, 96);
  s.watcher.update();
  s.width(1000, 96);
  s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
  EXPECT_TRUE(s.desktop.buttonShown);
  EXPECT_EQ(s.watcher.job(), job("Smith Kitchen"));
  EXPECT_EQ(s.listings, 1);
  EXPECT_EQ(s.desktop.paints.size(), 1u);
}

TEST(Watcher, ReadsTheJobAgainOnATitleChangeAndLogsANoJobTitleOnce) {
  Scene s;
  s.watcher.update();
  s.desktop.windows[kMozaik].title = "Mozaik 7";
  // The same title is announced three times, yet logged once.
  for (int i = 0; i < 3; ++i) s.watcher.onEvent(event::kNameChanged, kMozaik, 0);
  EXPECT_FALSE(s.desktop.buttonShown);
  EXPECT_EQ(s.count("Mozaik window \"Mozaik 7\": no job open"), 1u);

  s.desktop.windows[kMozaik].title = "Mozaik 7 (Job:other)";
  s.watcher.onEvent(event::kNameChanged, kMozaik, 0);
  EXPECT_TRUE(s.desktop.buttonShown);
  EXPECT_EQ(s.watcher.job(), job("Other"));
  EXPECT_EQ(s.count("Mozaik window \"Mozaik 7 (Job:other)\": job Other"), 1u);
}

TEST(Watcher, ANewJobShowsTheButtonOnceItsFolderGainsARoomFile) {
  Scene s;
  // The blanks around the name are trimmed before the folder to watch is built from it.
  s.desktop.windows[kMozaik].title = "Mozaik 7 (Job: New Job )";
  s.watcher.update();
  EXPECT_FALSE(s.desktop.buttonShown);
  EXPECT_EQ(s.desktop.watched, "C:\\Mozaik\\Jobs\\New Job");
  // Moves, and a change that brings no room file, change nothing and log nothing more.
  for (int i = 0; i < 3; ++i) s.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
  s.watcher.onFolderChanged();
  EXPECT_FALSE(s.desktop.buttonShown);
  // One listing from update() and one from the folder change; the three moves added none.
  EXPECT_EQ(s.listings, 2);
  EXPECT_EQ(s.count("Mozaik window \"Mozaik 7 (Job: New Job )\": no job open"), 1u);

  s.jobs->push_back(job("New Job"));
  s.watcher.onFolderChanged();
  EXPECT_TRUE(s.desktop.buttonShown);
  EXPECT_EQ(s.watcher.job(), job("New Job"));
  // Finding the job ends the watch, so the folder change that follows causes no fourth listing.
  EXPECT_EQ(s.desktop.watched, "");
  s.watcher.onFolderChanged();  // no longer looked for
  EXPECT_EQ(s.listings, 3);

  // Without a change notification, the next time it comes to the front.
  Scene t;
  t.desktop.windows[kMozaik].title = "Mozaik 7 (Job:New Job)";
  t.watcher.update();
  t.jobs->push_back(job("New Job"));
  // The job is listed by now, but a move does not look for it again; only coming to the front
  // does.
  t.watcher.onEvent(event::kLocationChanged, kMozaik, 0);
  EXPECT_FALSE(t.desktop.buttonShown);
  t.front(kMozaik);
  EXPECT_TRUE(t.desktop.buttonShown);

  // Another program in front ends the watch.
  Scene u;
  u.desktop.windows[kMozaik].title = "Mozaik 7 (Job:New Job)";
  u.watcher.update();
  u.front(kNotepad);
  EXPECT_EQ(u.desktop.watched, "");
}

TEST(Watcher, AMinimizedMozaikForgetsItsHost) {
  Scene s;
  s.watcher.update();
  s.desktop.windows[kMozaik].minimized = true;
  s.watcher.onEvent(event::kMinimizeStart, kMozaik, 0);
  EXPECT_FALSE(s.desktop.buttonShown);
  s.desktop.windows[kMozaik].minimized = false;
  s.watcher.onEvent(event::kMinimizeEnd, kMozaik, 0);
  EXPECT_TRUE(s.desktop.buttonShown);
  // The host was forgotten, so the return is a fresh find: the button is painted again and the job
  // logged a second time.
  EXPECT_EQ(s.desktop.paints.size(), 2u);
  EXPECT_EQ(s.count("Mozaik window \"Mozaik 7 - Smith (Job:SMITH kitchen)  \": job Smith Kitchen"), 2u);
}

TEST(Watcher, ARightClickHidesTheButtonUntilAnotherMozaikComesToTheFront) {
  Scene s;
  s.watcher.update();
  s.watcher.onRightUp();
  EXPECT_FALSE(s.desktop.buttonShown);

  s.front(kNotepad);
  EXPECT_TRUE(s.desktop.hooks.empty());  // no hook while another program is in front
  s.front(kMozaik);
  // The dismissal belongs to the Mozaik process and outlasts a visit to another program.
  EXPECT_FALSE(s.desktop.buttonShown);
  EXPECT_EQ(s.desktop.hooks.size(), 1u);

  s.front(kMozaikAgain);
  EXPECT_TRUE(s.desktop.buttonShown);
  // One hook from update(), one on the return from Notepad and one for the second Mozaik. Only one
  // is in force at the end, so the earlier ones were released.
  EXPECT_EQ(s.desktop.hooked, (std::vector<uint32_t>{kMozaikPid, kMozaikPid, kMozaikAgainPid}));
  EXPECT_EQ(s.desktop.hooks.size(), 1u);
  s.front(kMozaik);
  EXPECT_TRUE(s.desktop.buttonShown);  // the dismissal has ended
}

TEST(Watcher, AProcessIdGivenOutAgainIsAnotherProcess) {
  // Mozaik, dismissed, ends; a new Mozaik gets the same id.
  Scene s;
  // Start times tell apart two processes that have the same id; both the dismissal and the
  // remembered answer to "is this Mozaik?" depend on them.
  s.desktop.started = {{kMozaikPid, 1000}, {kNotepadPid, 2000}};
  s.watcher.update();
  s.watcher.onRightUp();
  s.front(kNotepad);
  s.desktop.started[kMozaikPid] = 3000;
  s.front(kMozaik);
  EXPECT_TRUE(s.desktop.buttonShown);

  // Notepad, known as no Mozaik, ends; Mozaik gets its id.
  s.desktop.images[kNotepadPid] = "C:\\Program Files\\Mozaik\\Mozaik.exe";
  // Without the new start time, the answer remembered for Notepad would still hold and the button
  // would stay hidden.
  s.desktop.started[kNotepadPid] = 4000;
  s.desktop.windows[kNotepad].title = kTitle;
  s.front(kNotepad);
  EXPECT_TRUE(s.desktop.buttonShown);
  EXPECT_EQ(s.watcher.host(), kNotepad);
}

TEST(Watcher, ClicksCountTwoSecondsApartAndOnlyOnAShownButton) {
  using std::chrono::milliseconds;
  Scene s;
  s.watcher.onLeftUp();  // nothing found yet
  s.watcher.update();
  s.watcher.onLeftUp();
  s.clock.time += milliseconds(1500);
  s.watcher.onLeftUp();
  s.clock.time += milliseconds(500);  // exactly 2 s after the first
  s.watcher.onLeftUp();
  // Now 2001 ms after the first counted click, which is enough, as the gap must be more than 2 s.
  // The ignored clicks did not restart the wait: the last of them was only 1 ms ago.
  s.clock.time += milliseconds(1);
  s.watcher.onLeftUp();
  ASSERT_EQ(s.clicked.size(), 2u);
  EXPECT_EQ(s.clicked[0], job("Smith Kitchen"));
  EXPECT_EQ(s.desktop.front, kMozaik);

  s.front(kNotepad);
  // Long enough that the gap between clicks cannot be why the next click is ignored; only the
  // hidden button can.
  s.clock.time += milliseconds(5000);
  s.watcher.onLeftUp();
  EXPECT_EQ(s.clicked.size(), 2u);
  // The tray opens the job last found, also while the button is hidden.
  EXPECT_TRUE(s.watcher.openLastJob());
  EXPECT_EQ(s.clicked.size(), 3u);
}

TEST(Watcher, OpensNoJobFromTheTrayBeforeOneWasFound) {
  Scene s;
  s.desktop.front = kNotepad;
  s.watcher.update();
  EXPECT_FALSE(s.watcher.openLastJob());
  EXPECT_TRUE(s.clicked.empty());
}

TEST(Watcher, HoverRepaintsAndChangesNothingElse) {
  Scene s;
  s.watcher.update();
  int x = s.desktop.x;
  s.watcher.onMouseMove();
  s.watcher.onMouseMove();
  // The second move finds the hover already on, so it neither asks for a leave notice nor paints.
  EXPECT_EQ(s.desktop.leaveRequests, 1);
  s.watcher.onMouseLeave();
  s.watcher.onMouseLeave();
  ASSERT_EQ(s.desktop.paints.size(), 3u);
  EXPECT_TRUE(s.desktop.paints[1].hover);
  EXPECT_FALSE(s.desktop.paints[2].hover);
  EXPECT_EQ(s.desktop.x, x);
  EXPECT_TRUE(s.desktop.buttonShown);
  s.watcher.onMouseMove();
  // A leave request serves for one leave, so the next hover has to ask again.
  EXPECT_EQ(s.desktop.leaveRequests, 2);
}

TEST(Watcher, TheProcessCacheIsBounded) {
  Scene s;
  // 300 different processes, none with an image path, so ids that cannot be looked up fill the
  // cache too.
  for (uint32_t pid = 100; pid < 400; ++pid) {
    sys::Window w = pid;
    s.desktop.windows[w] = {.pid = pid};
    s.desktop.front = w;
    s.watcher.update();
    EXPECT_LE(s.watcher.cachedProcesses(), 257u);
  }
  int lookups = s.desktop.imageLookups;
  s.watcher.update();  // the last one is cached
  EXPECT_EQ(s.desktop.imageLookups, lookups);
  EXPECT_FALSE(s.desktop.buttonShown);
  // The cache is emptied when a new process finds it holding 257, not trimmed one by one: the
  // 258th starts again at 1, and the 300th makes 43.
  EXPECT_EQ(s.watcher.cachedProcesses(), 300u - 257u);
}

}  // namespace
}  // namespace kl::pill
