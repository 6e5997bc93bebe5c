/*
 * Checks the settings-file reader and writer and the program-path helpers against scratch files.
 * Each test writes its input text with WriteText, opens a CIniFileEx on that path and compares
 * either the typed reads or the file's exact text afterwards. Reads are checked for
 * case-insensitive, trimmed names, first-occurrence rules, defaults and the value length cut.
 * Writes are checked for in-place edits, deletions and atomic replacement through a symbolic link,
 * with a reader and other writers running at the same time. The path tests set the program folder
 * with SetAppDir and reset it to "" when done.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/IniFileEx.h"
#include "core/Paths.h"
#include "tests/tools/TestUtil.h"

namespace {
void WriteText(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte, so "\r\n" line ends reach the file as written; an
  // existing file is overwritten.
  std::ofstream out(path, std::ios::binary);
  out << text;
}
}  // namespace

TEST(IniFile, ReadsWithPrivateProfileRules) {
  vvtest::TempDir dir;
  std::string path = dir.file("a.ini");
  WriteText(path,
            "; leading comment\n"
            "[Ixo_Setup]\n"
            "Host = 10.0.0.5  \n"
            "PORT= 1935\n"
            "port=9999\n"
            "# another comment\n"
            "EMPTY=\n"
            "nokeyline\n"
            "[other]\n"
            "HOST=wrong\n"
            "[IXO_SETUP]\n"
            "KEY=second-section-is-shadowed\n"
            "  [ spaced ]  \n"
            "  a  =  b c  \n");
  // In the file, PORT is given twice, once as "port", and IXO_SETUP appears twice in different
  // case. Only the first key and the first section count.
  CIniFileEx ini(path);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"IXO_SETUP", "HOST", "", "10.0.0.5"},   // case-insensitive, trimmed
      {"ixo_setup", "host", "", "10.0.0.5"},
      {"IXO_SETUP", "PORT", "", "1935"},       // first occurrence wins
      {"IXO_SETUP", "KEY", "dflt", "dflt"},    // the first section is the one read
      {"IXO_SETUP", "EMPTY", "dflt", ""},      // present but empty is not the default
      {"IXO_SETUP", "nokeyline", "d", "d"},
      {"OTHER", "HOST", "", "wrong"},
      {"spaced", "A", "", "b c"},
      {"missing", "HOST", "fallback", "fallback"},
      {"IXO_SETUP", "missing", "fallback", "fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.GetString(c.section, c.key, c.def), c.expected);
  }
  // A file that does not exist gives the default, just as a missing key does.
  CIniFileEx missing(dir.file("nothing.ini"));
  EXPECT_EQ(missing.GetString("IXO_SETUP", "HOST", "x"), "x");
}

TEST(IniFile, TypedReads) {
  vvtest::TempDir dir;
  std::string path = dir.file("t.ini");
  WriteText(path,
            "[S]\r\n"
            "abc=abc\r\nspaced= 1935 \r\nneg=-12x\r\nplus=+7\r\n"
            "b_empty=\r\nb_zero=0\r\nb_no=no\r\nb_00=00\r\nb_false=false\r\nb_one=1\r\n"
            "f=2.5\r\nfbad=x\r\n");
  CIniFileEx ini(path);
  // GetInt reads the leading number: "abc" gives 0, not the default. Spaces around a value are
  // dropped, "-12x" gives -12 and "+7" gives 7. Only a missing key gives the default.
  EXPECT_EQ(ini.GetInt("S", "abc", 5), 0);
  EXPECT_EQ(ini.GetInt("S", "spaced", 5), 1935);
  EXPECT_EQ(ini.GetInt("S", "neg", 5), -12);
  EXPECT_EQ(ini.GetInt("S", "plus", 5), 7);
  EXPECT_EQ(ini.GetInt("S", "missing", -5), -5);
  struct {
    const char* key;
    bool def;
    bool expected;
  } bools[] = {{"b_empty", true, true},  {"b_empty", false, false}, {"missing", true, true},
               {"b_zero", true, false},  {"b_no", false, true},     {"b_00", false, true},
               {"b_false", false, true}, {"b_one", false, true}};
  // An empty value gives the default. Of the other values here, only "0" reads false: "no", "00"
  // and "false" all read true.
  for (const auto& b : bools) {
    SCOPED_TRACE(b.key);
    EXPECT_EQ(ini.GetBool("S", b.key, b.def), b.expected);
  }
  EXPECT_FLOAT_EQ(ini.GetFloat("S", "f", 1.0f), 2.5f);
  // A value that is not a number reads 0.0, not the default.
  EXPECT_FLOAT_EQ(ini.GetFloat("S", "fbad", 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(ini.GetFloat("S", "missing", 1.25f), 1.25f);
}

TEST(IniFile, LongValueIsCutTo2047) {
  vvtest::TempDir dir;
  std::string path = dir.file("l.ini");
  std::string value(3000, 'v');
  // The 3000-character value has 'E' at index 2046, so a result of 2047 characters ending in 'E'
  // shows the cut falls exactly after 2047 characters.
  value[2046] = 'E';
  WriteText(path, "[S]\nK=" + value + "\n");
  std::string got = CIniFileEx(path).GetString("S", "K", "");
  ASSERT_EQ(got.size(), 2047u);
  EXPECT_EQ(got.back(), 'E');
}

TEST(IniFile, WritesInPlaceKeepingEverythingElse) {
  const std::string original =
      "; settings\n"
      "[IXO_SETUP]\n"
      "host = old\n"
      "PORT=1\n"
      "\n"
      "; before db\n"
      "[DBCONF]\n"
      "DB_IP=1.2.3.4\n"
      "DB_NAME=x\n";
  struct Case {
    const char* name;
    const char* section;
    const char* key;    // null: delete the section
    const char* value;  // null: delete the key
    const char* expected;
  } cases[] = {
      {"replace in place, original key spelling kept", "ixo_setup", "HOST", "new",
       "; settings\n[IXO_SETUP]\nhost=new\nPORT=1\n\n; before db\n[DBCONF]\nDB_IP=1.2.3.4\nDB_NAME=x\n"},
      {"new key goes after the section's last key", "IXO_SETUP", "KEY", "k",
       "; settings\n[IXO_SETUP]\nhost = old\nPORT=1\nKEY=k\n\n; before db\n[DBCONF]\nDB_IP=1.2.3.4\nDB_NAME=x\n"},
      {"empty value writes KEY=", "DBCONF", "DB_IP", "",
       "; settings\n[IXO_SETUP]\nhost = old\nPORT=1\n\n; before db\n[DBCONF]\nDB_IP=\nDB_NAME=x\n"},
      {"new section appended", "START_OPTION", "AUTO_FORWARD", "1",
       "; settings\n[IXO_SETUP]\nhost = old\nPORT=1\n\n; before db\n[DBCONF]\nDB_IP=1.2.3.4\nDB_NAME=x\n"
       "[START_OPTION]\nAUTO_FORWARD=1\n"},
      {"no value deletes the key", "dbconf", "db_ip", nullptr,
       "; settings\n[IXO_SETUP]\nhost = old\nPORT=1\n\n; before db\n[DBCONF]\nDB_NAME=x\n"},
      {"no key deletes the section", "IXO_SETUP", nullptr, nullptr,
       "; settings\n[DBCONF]\nDB_IP=1.2.3.4\nDB_NAME=x\n"},
      {"deleting what is missing changes nothing", "NOPE", "X", nullptr, nullptr},
      {"a line break cannot plant a key", "DBCONF", "DB_NAME", "y\nDB_IP=evil",
       "; settings\n[IXO_SETUP]\nhost = old\nPORT=1\n\n; before db\n[DBCONF]\nDB_IP=1.2.3.4\nDB_NAME=y\n"},
  };
  // Each case starts from a fresh copy of the original text and compares the whole file
  // afterwards, so any change outside the edited line fails the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vvtest::TempDir dir;
    std::string path = dir.file("w.ini");
    WriteText(path, original);
    CIniFileEx ini(path);
    // The write reports success even when the key or section to delete does not exist, as in the
    // "NOPE" case.
    EXPECT_TRUE(ini.WriteString(c.section, c.key, c.value));
    EXPECT_EQ(vvtest::ReadFileText(path), c.expected ? c.expected : original);
  }
}

TEST(IniFile, TypedWritesAndRoundTrip) {
  vvtest::TempDir dir;
  std::string path = dir.file("conf/system.ini");
  CIniFileEx ini(path);
  // The writer does not create the conf folder, so the first write fails until the folder is made.
  EXPECT_FALSE(ini.WriteInt("IXO_SETUP", "PORT", 1));  // no folder: the write fails
  ASSERT_EQ(mkdir(dir.file("conf").c_str(), 0755), 0);
  EXPECT_TRUE(ini.WriteInt("IXO_SETUP", "PORT", 1935));
  EXPECT_TRUE(ini.WriteString("IXO_SETUP", "HOST", "ixo.local"));
  EXPECT_TRUE(ini.WriteFloat("X", "F", 0.5f));
  EXPECT_TRUE(ini.WriteString("START_OPTION", "AUTO_FORWARD", "1"));
  EXPECT_TRUE(ini.WriteString("RECORD", "DEFAULT_PATH", "/data/rec/今天"));
  // Sections appear in the order they were first written, and WriteFloat gives six decimals: 0.5
  // becomes "0.500000".
  EXPECT_EQ(vvtest::ReadFileText(path),
            "[IXO_SETUP]\nPORT=1935\nHOST=ixo.local\n[X]\nF=0.500000\n[START_OPTION]\nAUTO_FORWARD=1\n"
            "[RECORD]\nDEFAULT_PATH=/data/rec/今天\n");
  EXPECT_EQ(ini.GetInt("ixo_setup", "port", 0), 1935);
  EXPECT_TRUE(ini.GetBool("START_OPTION", "AUTO_FORWARD", false));
  EXPECT_EQ(ini.GetString("RECORD", "DEFAULT_PATH", ""), "/data/rec/今天");

  // The list starts with "stale" to show that it is replaced, not appended to.
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(ini.GetSectionNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{"IXO_SETUP", "X", "START_OPTION", "RECORD"}));
  EXPECT_TRUE(ini.GetKeyNames("ixo_setup", names));
  EXPECT_EQ(names, (std::vector<std::string>{"PORT", "HOST"}));
  // A missing section gives false and an empty list.
  EXPECT_FALSE(ini.GetKeyNames("none", names));
  EXPECT_TRUE(names.empty());

  EXPECT_TRUE(ini.DeleteKey("IXO_SETUP", "PORT"));
  EXPECT_EQ(ini.GetInt("IXO_SETUP", "PORT", 77), 77);
  // DeleteSection matches the name regardless of case: "x" removes the section [X].
  EXPECT_TRUE(ini.DeleteSection("x"));
  EXPECT_EQ(ini.GetString("X", "F", "gone"), "gone");
}

TEST(IniFile, NameListsOfEmptyAndMissingFiles) {
  vvtest::TempDir dir;
  WriteText(dir.file("empty.ini"), "");
  for (const char* name : {"empty.ini", "missing.ini"}) {
    SCOPED_TRACE(name);
    CIniFileEx ini(dir.file(name));
    std::vector<std::string> names{"stale"};
    // An empty file and a missing one both give false and clear the list.
    EXPECT_FALSE(ini.GetSectionNames(names));
    EXPECT_TRUE(names.empty());
  }
}

TEST(IniFile, ReplacesAtomicallyThroughLinkKeepingMode) {
  vvtest::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  std::string target = dir.file("real/system.ini");
  // The file's mode is set to 0640 and it is reached through a relative link. The write must leave
  // the link in place, write through to its target and keep that mode.
  WriteText(target, "[A]\nK=0\n; keep me\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::string link = dir.file("system.ini");
  ASSERT_EQ(symlink("real/system.ini", link.c_str()), 0);

  CIniFileEx ini(link);
  EXPECT_TRUE(ini.WriteString("A", "K", "1"));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(vvtest::ReadFileText(target), "[A]\nK=1\n; keep me\n");

  // A reader running beside a writer always sees a whole file.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = vvtest::ReadFileText(target);
      // A read counts as torn unless it starts with "[A]\nK=" and still holds the trailing
      // comment.
      if (text.find("; keep me\n") == std::string::npos || text.compare(0, 6, "[A]\nK=") != 0) ++torn;
      ++reads;
    }
  });
  // The writes go on until the reader has looked at the file often enough
  // while they ran (however the threads are scheduled), or a minute passes.
  EXPECT_TRUE(vvtest::WaitFor([&] { return reads.load() > 0; }, std::chrono::seconds(60)));
  std::string big(4000, 'x');
  int firstReads = reads.load();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool written = true;
  // At least 200 writes run. After that, writing goes on until the reader has read the file 200
  // more times or 60 seconds pass, and it stops at the first failed write. Switching between a
  // 4000-character value and "1" changes the file's size on every write.
  for (int i = 0; written && (i < 200 || (reads.load() - firstReads < 200 && std::chrono::steady_clock::now() < until));
       ++i)
    written = ini.WriteString("A", "K", (i % 2 ? big : std::string("1")).c_str());
  EXPECT_TRUE(written);
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  // No temporary file is left behind.
  EXPECT_EQ(vvtest::Run("ls -A " + vvtest::ShellQuote(dir.file("real"))).output, "system.ini\n");
}

TEST(ProgramPaths, FolderOfExecutableAndConfig) {
  SetAppDir("");
  // With "" the program folder is the folder of the test executable. GetAppDir has no trailing
  // slash, while ProgramDirectory ends with one.
  EXPECT_EQ(GetAppDir(), std::string(VV_BINARY_DIR) + "/tests");
  EXPECT_EQ(ProgramDirectory(), std::string(VV_BINARY_DIR) + "/tests/");
  EXPECT_EQ(GetConfigPath(), std::string(VV_BINARY_DIR) + "/tests/conf/system.ini");

  vvtest::TempDir dir;
  // A trailing slash passed in is dropped: GetAppDir returns the path without it.
  SetAppDir(dir.path() + "/");
  EXPECT_EQ(GetAppDir(), dir.path());
  EXPECT_EQ(GetConfigPath(), dir.path() + "/conf/system.ini");
  std::string temp = MakeTempFolder();
  EXPECT_EQ(temp, dir.path() + "/temp");
  struct stat st;
  EXPECT_TRUE(stat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  // A second call finds the folder already there and returns the same path.
  EXPECT_EQ(MakeTempFolder(), temp);  // existing folder: same path, no failure

  // A missing settings file gives every default the program relies on.
  CIniFileEx ini(GetConfigPath());
  EXPECT_EQ(ini.GetString("IXO_SETUP", "HOST", ""), "");
  EXPECT_EQ(ini.GetInt("IXO_SETUP", "PORT", 0), 0);
  EXPECT_EQ(ini.GetInt("DBCONF", "DB_OPTION", 0), 0);
  EXPECT_EQ(ini.GetString("DBCONF", "DB_IP", "127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(ini.GetBool("START_OPTION", "AUTO_FORWARD", false));
  EXPECT_EQ(ini.GetInt("RECORD", "DEFAULT_FILE_TYPE", 1), 1);

  // Relative paths lie in the program folder, whatever the working directory.
  struct Case {
    // Relative paths are joined to the program folder and normalised: "./a/../b" becomes <dir>/b
    // and "rec/day/" loses its slash. Absolute paths are returned as given, trailing slash
    // included. An empty path stays empty.
    std::string path, expected;
  } cases[] = {
      {"rec", dir.path() + "/rec"},
      {"rec/day/", dir.path() + "/rec/day"},
      {"./a/../b", dir.path() + "/b"},
      {"/srv/rec", "/srv/rec"},
      {"/srv/rec/", "/srv/rec/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(InProgramFolder(c.path), c.expected) << c.path;
  SetAppDir("");
}

TEST(IniFile, ConcurrentWritersLoseNoUpdate) {
  vvtest::TempDir dir;
  std::string path = dir.file("c.ini");
  std::vector<std::thread> writers;
  // Four threads, each with its own CIniFileEx, share only the file. They write 25 keys each into
  // two sections (threads 0 and 2 into S0, threads 1 and 3 into S1), and every key name is
  // distinct (t*100+i). All 100 values must be present afterwards.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&path, t] {
      CIniFileEx ini(path);
      for (int i = 0; i < 25; ++i) ini.WriteInt("S" + std::to_string(t % 2), "K" + std::to_string(t * 100 + i), i);
    });
  for (auto& w : writers) w.join();
  CIniFileEx ini(path);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ini.GetInt("S" + std::to_string(t % 2), "K" + std::to_string(t * 100 + i), -1), i) << t << " " << i;
}

TEST(IniFile, NameListsStopAtTheirBlock) {
  // Names are handed over in 16384 characters, each with its zero and the
  // list with an empty name: 2730 names of five characters fit, no more.
  vvtest::TempDir dir;
  std::string text;
  char name[16];
  for (int i = 0; i < 3000; ++i) {
    // Each name is "S" and four digits, five characters for i below 10000. With its zero it takes
    // 6 characters, and 2730*6 = 16380 plus the closing zero fits in 16384, while 2731 names would
    // need 16387.
    snprintf(name, sizeof(name), "S%04d", i);
    text += std::string("[") + name + "]\nK=1\n";
  }
  WriteText(dir.file("many.ini"), text);
  std::vector<std::string> names;
  EXPECT_TRUE(CIniFileEx(dir.file("many.ini")).GetSectionNames(names));
  ASSERT_EQ(names.size(), 2730u);
  EXPECT_EQ(names.front(), "S0000");
  EXPECT_EQ(names.back(), "S2729");
}
