// The Cabinet Vision button: which slot it takes, what it writes, its sentences and
// its command line.
#include "install/button.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/install/harness.h"
#include "support/result.h"

namespace kl::install {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
// Every addButton call that is compared through valuesOf passes "2024", the same release this key
// is built for. With another release the call would write elsewhere and valuesOf would still read
// this key.
const std::string kKey = Harness::settings("2024");
// addButton has to store this text as it stands, quotes and placeholder included, since the tests
// compare the whole value.
constexpr const char* kLine = "C:\\KLPush.exe \"{reportdb}\"";
constexpr const char* kPicture = "C:\\button.png";

// The values of the settings key, by name.
std::map<std::string, std::string> valuesOf(const test::FakeRegistry& registry) {
  // Only names listed in buttonSlots are looked up, so a value written under any other name goes
  // unnoticed here. A missing value gets no entry, which lets a map comparison catch both lost and
  // surplus values, whatever order they were written in.
  std::map<std::string, std::string> out;
  for (const ButtonSlot& slot : buttonSlots) {
    for (std::string_view name : {slot.command, slot.label, slot.pictures[0], slot.pictures[1]}) {
      // A slot with a single picture value leaves the other picture name empty, while slot 4 uses
      // both, LinkImage4 and LinkIcon4.
      if (name.empty()) continue;
      if (auto v = registry.value(RegistryRoot::currentUser, kKey, name)) out[std::string(name)] = v->data;
    }
  }
  return out;
}

TEST(AddButton, TakesItsOwnSlotOrTheFirstFreeOneAndLeavesOthersAlone) {
  struct Case {
    const char* name;
    Values before;
    Values written;  // what the chosen slot holds afterwards
  };
  const Values other1{{"LinkCommand", "C:\\Other\\send.exe"}, {"LinkLabel", "Send"}, {"LinkImage", "C:\\o.png"}};
  const Values other2{{"LinkCommand2", "two.exe"}, {"LinkLabel2", "Two"}};
  const Values other3{{"LinkCommand3", "three.exe"}, {"LinkLabel3", "Three"}};
  std::vector<Case> cases{
      {"a release with no buttons gets slot 1, whose names carry no number",
       {},
       {{"LinkCommand", kLine}, {"LinkLabel", "Push to Kerfloom"}, {"LinkImage", kPicture}}},
      {"slot 1 taken, slot 2 empty",
       other1,
       {{"LinkCommand2", kLine}, {"LinkLabel2", "Push to Kerfloom"}, {"LinkImage2", kPicture}}},
      {"its own label in slot 3 wins over a slot 1 that became free",
       {{"LinkCommand3", "old.exe"}, {"LinkLabel3", "Push to Kerfloom"}, {"LinkImage3", "old.png"}},
       {{"LinkCommand3", kLine}, {"LinkLabel3", "Push to Kerfloom"}, {"LinkImage3", kPicture}}},
      {"a command of spaces is free, whatever label stays beside it",
       {{"LinkCommand", " \t "}, {"LinkLabel", "Send"}},
       {{"LinkCommand", kLine}, {"LinkLabel", "Push to Kerfloom"}, {"LinkImage", kPicture}}},
      {"the label must match exactly, letter case included",
       {{"LinkCommand", "x.exe"}, {"LinkLabel", "push to kerfloom"}},
       {{"LinkCommand2", kLine}, {"LinkLabel2", "Push to Kerfloom"}, {"LinkImage2", kPicture}}},
      {"slot 4 gets both of its picture values",
       [&] {
         // The three foreign buttons are joined into one list, so slots 1 to 3 are taken and slot
         // 4 is the first free one.
         Values v = other1;
         v.insert(v.end(), other2.begin(), other2.end());
         v.insert(v.end(), other3.begin(), other3.end());
         return v;
       }(),
       {{"LinkCommand4", kLine},
        {"LinkLabel4", "Push to Kerfloom"},
        {"LinkImage4", kPicture},
        {"LinkIcon4", kPicture}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case keeps one case's buttons from taking slots in the next.
    Harness h;
    for (const auto& [name, data] : c.before) h.registry.set(RegistryRoot::currentUser, kKey, name, data);
    // The expected state is everything that was there before, with the chosen slot's values laid
    // over it. With slot 1 taken, that is three foreign values plus three new ones, six in all; a
    // change to a foreign value or a write to a second slot breaks the equality.
    auto want = valuesOf(h.registry);
    for (const auto& [name, data] : c.written) want[name] = data;

    auto added = addButton(h.registry, "2024", kLine, kPicture);
    ASSERT_OK(added);
    EXPECT_EQ(valuesOf(h.registry), want);
    EXPECT_EQ(h.registry.open, 0);
  }
}

TEST(AddButton, ACommandThatIsNoTextCountsAsFree) {
  Harness h;
  // The data "7" would count as a command if it were text, so only the value's type can make slot
  // 1 free here.
  h.registry.set(RegistryRoot::currentUser, kKey, "LinkCommand", "7", test::FakeRegistry::Type::number);
  ASSERT_TRUE(addButton(h.registry, "2024", kLine, kPicture));
  EXPECT_EQ(h.userText(kKey, "LinkCommand"), kLine);
}

TEST(AddButton, FiveOtherButtonsStopItWithTheReleaseAndItsKey) {
  Harness h;
  // Each slot needs a command that isn't blank, or it would count as free, and a label other than
  // the button's own, or addButton would take the slot over as its own.
  for (const ButtonSlot& slot : buttonSlots) {
    h.registry.set(RegistryRoot::currentUser, kKey, std::string(slot.command), "other.exe");
    h.registry.set(RegistryRoot::currentUser, kKey, std::string(slot.label), "Other");
  }
  // Taken after the slots are filled, so the comparison below proves that a refused call changes
  // nothing.
  auto before = valuesOf(h.registry);
  auto added = addButton(h.registry, "2024", kLine, kPicture);
  ASSERT_ERROR(added,
               "Cabinet Vision 2024 already has five Transmit to Factory buttons, the most it allows. Remove one (a "
               "LinkCommand value under HKEY_CURRENT_USER\\SOFTWARE\\Hexagon\\CABINET VISION\\CV 2024\\Settings), then "
               "run the installer again");
  EXPECT_EQ(valuesOf(h.registry), before);
  EXPECT_EQ(h.registry.open, 0);
}

TEST(AddButton, MakesAMissingSettingsKeyAndWordsEachFailure) {
  {
    Harness h;
    ASSERT_TRUE(addButton(h.registry, "2025", kLine, kPicture));
    EXPECT_EQ(h.userText(Harness::settings("2025"), "LinkLabel"), "Push to Kerfloom");
  }
  struct Case {
    const char* failing;  // the value whose setting fails; empty: the key can't be opened
    const char* sentence;
    const char* kept;  // a value written before the failure, which stays
  };
  // The cases follow the order of writing: command, label, picture. Nothing is rolled back: when
  // LinkLabel fails, LinkCommand stays, and when LinkImage fails, LinkLabel stays.
  std::vector<Case> cases{
      {"", "could not open Cabinet Vision 2024's settings in the registry: Access is denied", ""},
      {"LinkCommand", "could not add the button to Cabinet Vision 2024: Access is denied", ""},
      {"LinkLabel", "could not name the button in Cabinet Vision 2024: Access is denied", "LinkCommand"},
      {"LinkImage", "could not set the button's picture in Cabinet Vision 2024: Access is denied", "LinkLabel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    Harness h;
    // This must be a reference, as a copy would take the failure settings and leave the registry's
    // own key working.
    auto& key = h.registry.key(RegistryRoot::currentUser, kKey);
    // An empty string has the terminator as its first character, so this is false for the case
    // where the key itself can't be opened.
    if (*c.failing) {
      key.failSetting.push_back(c.failing);
    } else {
      key.failWriting = true;
    }
    auto added = addButton(h.registry, "2024", kLine, kPicture);
    ASSERT_ERROR(added, c.sentence);
    // The sentence is for the user; the error that led to it must remain attached as the cause.
    ASSERT_NE(added.error().cause(), nullptr);
    if (*c.kept) {
      EXPECT_NE(h.userText(kKey, c.kept), "<missing>");
    }
    EXPECT_EQ(h.registry.open, 0);
  }
}

TEST(RemoveButtons, ClearsEveryOwnSlotAndNoOther) {
  Harness h;
  // Slots 2 and 4 are the button's own, so removal can't stop at the first match, and slot 4 must
  // lose both picture values. Slot 5's label differs only by its final "!", which rules out
  // matching by prefix. Of twelve values seven go and five stay.
  Values before{{"LinkCommand", "other.exe"},
                {"LinkLabel", "Other"},
                {"LinkImage", "o.png"},
                {"LinkCommand2", kLine},
                {"LinkLabel2", "Push to Kerfloom"},
                {"LinkImage2", kPicture},
                {"LinkCommand4", kLine},
                {"LinkLabel4", "Push to Kerfloom"},
                {"LinkImage4", kPicture},
                {"LinkIcon4", kPicture},
                {"LinkCommand5", "five.exe"},
                {"LinkLabel5", "Push to Kerfloom!"}};
  for (const auto& [name, data] : before) h.registry.set(RegistryRoot::currentUser, kKey, name, data);
  EXPECT_TRUE(removeButtons(h.registry, "2024"));
  std::map<std::string, std::string> want{{"LinkCommand", "other.exe"},
                                          {"LinkLabel", "Other"},
                                          {"LinkImage", "o.png"},
                                          {"LinkCommand5", "five.exe"},
                                          {"LinkLabel5", "Push to Kerfloom!"}};
  EXPECT_EQ(valuesOf(h.registry), want);
  EXPECT_EQ(h.registry.open, 0);
  EXPECT_TRUE(removeButtons(h.registry, "2019"));  // no settings key: nothing made, nothing fails
  EXPECT_FALSE(h.registry.has(RegistryRoot::currentUser, Harness::settings("2019")));
}

TEST(CommandLine, QuotesOrShortensAPathWithSpaces) {
  struct Case {
    std::string program;
    // Maps a long path to its short form; a path without an entry makes the lookup fail.
    std::map<std::string, std::string> shortForms;
    std::string want;
  };
  const std::string spaced = "C:\\Users\\Ana Lee\\AppData\\Local\\Programs\\KLPush\\KLPush.exe";
  // A path without spaces is used bare, even though its short-form lookup would fail. A path with
  // spaces is replaced by its short form if that has none, as with ANALEE~1. When the lookup fails
  // or its answer still holds a space, the long path is put in quotes. The placeholder is quoted
  // in each case.
  std::vector<Case> cases{
      {"C:\\Users\\ana\\KLPush.exe", {}, "C:\\Users\\ana\\KLPush.exe \"{reportdb}\""},
      {spaced,
       {{spaced, "C:\\Users\\ANALEE~1\\AppData\\Local\\Programs\\KLPush\\KLPush.exe"}},
       "C:\\Users\\ANALEE~1\\AppData\\Local\\Programs\\KLPush\\KLPush.exe \"{reportdb}\""},
      {spaced, {}, "\"" + spaced + "\" \"{reportdb}\""},
      {spaced, {{spaced, spaced}}, "\"" + spaced + "\" \"{reportdb}\""},  // the drive keeps no short names
  };
  for (const Case& c : cases) {
    // The return type is spelled out so that both the failure and the found string convert to the
    // same Result.
    auto shortPath = [&](const std::string& p) -> kl::Result<std::string> {
      auto it = c.shortForms.find(p);
      if (it == c.shortForms.end()) return fail("no short path");
      return it->second;
    };
    EXPECT_EQ(commandLine(c.program, shortPath), c.want);
  }
}

}  // namespace
}  // namespace kl::install
