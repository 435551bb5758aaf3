// vhconfigure -r and -w run as child processes on XML fixtures; xmllint reads the
// written files back as an independent parser. scripts/test runs the tables under
// valgrind as well: the XML library is not built with the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fake_programs.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;

// Holds an attribute, three modules (plain, padded with spaces, and white space only), a blank and
// an empty element, a comment, a processing instruction and a namespace declaration on the root;
// eight elements in all, which is the count checked after the failed writes.
const std::string kFixture = R"(<?xml version="1.0"?>
<settings xmlns:p="urn:example">
  <key value="old"/>
  <modules>
    <module name="edr">first</module>
    <module name="av"> second </module>
    <module name="fw">
    </module>
  </modules>
  <blank>   </blank>
  <empty/>
  <!-- note -->
  <?app data?>
</settings>
)";

class InstallXml : public testing::Test {
 protected:
  // The real xmllint is linked into the tree's bin folder, so xmllint() runs it there under the
  // same environment as the tool.
  InstallXml() { vhtest::FakePrograms(tree_.bin()).linkReal("xmllint"); }

  vhtest::RunResult tool(std::vector<std::string> args) const {
    // The command words for vhconfigure go before the case's arguments, so each case lists only
    // options.
    const std::vector<std::string> program = vhtest::wrappedProgram("vhconfigure");
    args.insert(args.begin(), program.begin(), program.end());
    vhtest::RunOptions options;
    options.env = tree_.environment();
    return vhtest::run(args, options);
  }
  // What xmllint --xpath prints for the expression on the file, without its line end.
  std::string xmllint(const std::string& expression, const fs::path& file) const {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    std::string out =
        vhtest::run({(tree_.bin() / "xmllint").string(), "--xpath", expression, file.string()}, options).out;
    // Only one line end is dropped, so expected values carry none, and an empty result stays
    // empty.
    if (out.ends_with('\n')) out.pop_back();
    return out;
  }
  // Sorted for a stable comparison; the tests use it to show that no temporary file is left beside
  // the XML file.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir() const { return tree_.base() / "xml"; }
  // Writes xml/installer.xml in the tree; the default mode 0644 lets the write tests see the
  // replacement turn it into 0600.
  fs::path fixture(const std::string& content = kFixture, mode_t mode = 0644) const {
    return tree_.dir().write("xml/installer.xml", content, mode);
  }

  vhtest::InstallTree tree_;
};

struct ReadCase {
  const char* name;
  std::vector<std::string> args;  // -I <fixture> is appended
  int exitCode;
  std::string out;
  std::string err;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InstallXmlRead : public InstallXml, public testing::WithParamInterface<ReadCase> {};

TEST_P(InstallXmlRead, PrintsEachResultKind) {
  const ReadCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // -I goes last, so each case sets only the order of -r and --xml-full-path.
  args.insert(args.end(), {"-I", fixture().string()});
  const auto r = tool(args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// Without --xml-full-path content is trimmed and empty content prints nothing, so module 3 (white
// space only) and blank print no line; with it each node prints a line. A number prints with the
// stream's default six significant digits, so 2 div 3 gives 0.666667. In last_action_wins the
// later -r is the only action run, and the file still reads "old".
const ReadCase kReadCases[] = {
    {"attribute", {"-r", "/settings/key/@value"}, 0, "old\n", ""},
    {"attribute_full_path", {"-r", "/settings/key/@value", "--xml-full-path"}, 0, "/settings/key/@value=old\n", ""},
    {"elements_trimmed_empty_skipped", {"-r", "//module"}, 0, "first\nsecond\n", ""},
    {"elements_full_path_keep_empty",
     {"--xml-full-path", "-r", "//module"},
     0,
     "/settings/modules/module[1]=first\n/settings/modules/module[2]=second\n/settings/modules/module[3]=\n",
     ""},
    {"blank_element", {"-r", "/settings/blank"}, 0, "", ""},
    {"element_without_content_full_path", {"-r", "/settings/empty", "--xml-full-path"}, 0, "/settings/empty=\n", ""},
    {"namespace_node_stands_for_its_element",
     {"-r", "/settings/key/namespace::p", "--xml-full-path"},
     0,
     "/settings/key=\n",
     ""},
    {"number", {"-r", "count(//module)"}, 0, "3\n", ""},
    {"number_full_path_changes_nothing", {"-r", "count(//module)", "--xml-full-path"}, 0, "3\n", ""},
    {"fraction_six_digits", {"-r", "2 div 3"}, 0, "0.666667\n", ""},
    {"boolean_true", {"-r", "boolean(/settings)"}, 0, "true\n", ""},
    {"boolean_false", {"-r", "boolean(/other)"}, 0, "false\n", ""},
    {"boolean_full_path_changes_nothing", {"--xml-full-path", "-r", "boolean(/other)"}, 0, "false\n", ""},
    {"string_full_path_changes_nothing", {"--xml-full-path", "-r", "string(/settings/key/@value)"}, 0, "old\n", ""},
    {"string", {"-r", "concat(' a ', //module[@name='edr']/@name)"}, 0, " a edr\n", ""},
    {"nothing_found", {"-r", "//missing"}, 1, "", "nothing found for \"//missing\"\n"},
    {"bad_expression", {"-r", "//["}, 1, "", "cannot evaluate the expression \"//[\"\n"},
    {"last_action_wins", {"-w", "/settings/key/@value=x", "-r", "/settings/key/@value"}, 0, "old\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallXmlRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallXml, ReadFailuresBeforeTheExpression) {
  // Its tags are never closed, so parsing fails.
  const fs::path bad = tree_.dir().write("xml/bad.xml", "<settings><key>");
  const std::string missing = (dir() / "missing.xml").string();
  // Each of these stops before any expression runs: no -I, a path that does not exist, a file that
  // does not parse. Nothing is printed on out.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-r", "/a"}, "option -I is required\n"},
      {{"-r", "/a", "-I", missing}, "cannot access \"" + missing + "\"\n"},
      {{"-r", "/a", "-I", bad.string()}, "failed to parse \"" + bad.string() + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// External entities, an external DTD and network locations are never loaded.
TEST_F(InstallXml, LoadsNothingFromOutsideTheFile) {
  // The file lies outside the xml folder; the DTD path does not exist and the second entity points
  // at a loopback port.
  const fs::path secret = tree_.dir().write("secret.txt", "secret-content");
  const fs::path file =
      fixture("<?xml version=\"1.0\"?>\n<!DOCTYPE settings SYSTEM \"" + (tree_.base() / "missing.dtd").string() +
              "\" [\n<!ENTITY leak SYSTEM \"file://" + secret.string() +
              "\">\n<!ENTITY remote SYSTEM \"http://127.0.0.1:9/x\">\n]>\n"
              "<settings><key value=\"v\">&leak;</key><net>&remote;</net></settings>\n");
  // Neither the secret's text nor any message may appear: the entity references are not filled
  // from outside, and loading nothing is not an error.
  for (const std::string expression : {"/settings/key", "string(/settings)", "/settings/net"}) {
    const auto r = tool({"-r", expression, "-I", file.string(), "--xml-full-path"});
    EXPECT_EQ(r.out.find("secret-content"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << expression;
  }
  // The file is written back with the entities unread, so the secret's text cannot reach the saved
  // file either.
  ASSERT_EQ(tool({"-w", "/settings/key/@value=w", "-I", file.string()}).exitCode, 0);
  EXPECT_EQ(vhtest::readFile(file).find("secret-content"), std::string::npos);
}

// A document whose entities, substituted, would yield past 16 times the file's size:
// damaged, refused before anything is printed, and never built whole (4 KiB used 8000
// times would be 32 MiB of output and several times that in memory).
std::string entityDocument(size_t entityBytes, const std::string& body) {
  // One internal entity e made of entityBytes 'x' characters, declared before the body that refers
  // to it.
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE settings [\n<!ENTITY e \"" + std::string(entityBytes, 'x') + "\">\n]>\n" +
         body + "\n";
}
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}
std::string nested(const std::string& inner, size_t depth) {
  return repeated("<a>", depth) + inner + repeated("</a>", depth);
}

TEST_F(InstallXml, EntitiesYieldingPastTheBoundAreDamaged) {
  // 64 * 1024 KiB is 64 MiB of peak memory.
  constexpr long kPeakBoundKiB = 64 * 1024;  // the program, a sanitizer's run included
  // 8000 references to a 4096-byte entity yield 32,768,000 bytes from a file of about 28 KB, whose
  // 16-fold bound is about 450 KB.
  const std::string many = repeated("&e;", 8000);
  struct Case {
    const char* name;
    std::string document;
    std::string expression;
    int exitCode;
    std::string out;  // with the refusal, err is the damaged file's message
  } cases[] = {
      {"element_content", entityDocument(4096, "<settings><key>" + many + "</key></settings>"), "/settings/key", 1, ""},
      {"string_value_of_the_document", entityDocument(4096, "<settings><key>" + many + "</key></settings>"),
       "string-length(/)", 1, ""},
      {"attribute_value", entityDocument(4096, "<settings><key value=\"" + many + "\"/></settings>"),
       "/settings/key/@value", 1, ""},
      // Within the bound once, past it printed once for each of 20 nested elements.
      {"nested_elements_each_printed",
       entityDocument(1024, "<settings>" + nested(repeated("&e;", 10), 20) + "</settings>"), "//a", 1, ""},
      {"within_the_bound", entityDocument(2, "<settings><key>" + repeated("&e;", 4) + "</key></settings>"),
       "/settings/key", 0, "xxxxxxxx\n"},
  };
  // The nested case: 10 references to 1024 bytes give 10240 bytes inside each a. Printed once,
  // that stays within the bound of a file under 2 KB, but //a prints all 20 nested elements, about
  // 200 KB. within_the_bound: 4 times 2 bytes gives the eight x printed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fixture(c.document);
    vhtest::RunOptions options;
    options.env = tree_.environment();
    long peakKiB = 0;
    const vhtest::RunResult r = vhtest::runMeasuringMemory(
        {vhtest::builtProgram("vhconfigure"), "-I", file.string(), "-r", c.expression}, options, peakKiB);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Sizes are always compared, and content only when small, so a failure that prints megabytes
    // does not flood the log.
    EXPECT_EQ(r.out.size(), c.out.size());
    if (r.out.size() < 4096) EXPECT_EQ(r.out, c.out);
    // A refusal gives the same message as a file that does not parse.
    EXPECT_EQ(r.err, c.exitCode == 0 ? "" : "failed to parse \"" + file.string() + "\"\n");
    // A figure of 0 means nothing was measured, which would let the bound check below pass for
    // nothing.
    EXPECT_GT(peakKiB, 0) << "no memory figure";
    EXPECT_LT(peakKiB, kPeakBoundKiB) << "the entities were substituted whole";
  }
}

struct WriteCase {
  const char* name;
  std::string argument;
  std::vector<std::pair<std::string, std::string>> expected;  // xmllint expression, its output
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class InstallXmlWrite : public InstallXml, public testing::WithParamInterface<WriteCase> {};

TEST_P(InstallXmlWrite, SetsEverySelectedNodeAndReplacesTheFile) {
  const WriteCase& c = GetParam();
  const fs::path file = fixture();
  // -w alone writes nothing on out or err; the checks after it read the file through xmllint, not
  // through the tool.
  const auto r = tool({"-w", c.argument, "-I", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  for (const auto& [expression, output] : c.expected) EXPECT_EQ(xmllint(expression, file), output) << expression;
  // The replacement has mode 0600 whatever the fixture's mode was.
  EXPECT_EQ(vhtest::fileMode(file), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"installer.xml"});
}

const WriteCase kWriteCases[] = {
    {"attribute", "/settings/key/@value=new", {{"string(/settings/key/@value)", "new"}, {"count(//module)", "3"}}},
    {"three_nodes", "//module=x", {{"concat(//module[1], //module[2], //module[3])", "xxx"}, {"count(//module)", "3"}}},
    {"path_trimmed_value_kept",
     "  /settings/key/@value  =  spaced  ",
     {{"string(/settings/key/@value)", "  spaced  "}}},
    {"escaped_equals_in_path", "/settings/key[@value!\\='x']/@value=y\\=z", {{"string(/settings/key/@value)", "y=z"}}},
    {"empty_value", "/settings/modules=", {{"count(/settings/modules/*)", "0"}, {"string(/settings/modules)", ""}}},
    {"markup_stored_literally",
     "//module[@name\\='edr']=a&b<c>&amp;",
     {{"string(//module[@name='edr'])", "a&b<c>&amp;"}, {"count(//module[@name='edr']/*)", "0"}}},
    {"markup_in_attribute", "/settings/key/@value=\"&<'", {{"string(/settings/key/@value)", "\"&<'"}}},
    // An element and nodes inside it: the nodes inside are replaced with it; its own
    // attribute is still set.
    {"element_and_its_descendants",
     "/settings/modules | //module | //module/@name | //module/text()=v",
     {{"string(/settings/modules)", "v"}, {"count(//module)", "0"}}},
    {"element_and_its_attribute",
     "/settings/key | /settings/key/@value=v",
     {{"string(/settings/key)", "v"}, {"string(/settings/key/@value)", "v"}}},
    {"namespace_node_sets_its_element", "/settings/key/namespace::p=n", {{"string(/settings/key)", "n"}}},
    // Selections whose nodes hold one another: the nodes below a set node go with it.
    {"every_element", "//*=v", {{"string(/settings)", "v"}, {"count(//*)", "1"}}},
    {"element_and_an_attribute_below_it",
     "/settings/modules|/settings/modules/module/@name=v",
     {{"string(/settings/modules)", "v"}, {"count(//module)", "0"}}},
    {"text_nodes_and_elements_holding_them",
     "//text()|//module=v",
     {{"concat(//module[1], //module[2], //module[3])", "vvv"}, {"string(/settings/blank)", "v"}}},
    {"every_namespace_node", "//namespace::*=v", {{"string(/settings)", "v"}, {"count(//*)", "1"}}},
    {"comment_stored_literally",
     "//comment()=a - b <c/>",
     {{"string(//comment())", "a - b <c/>"}, {"count(//c)", "0"}}},
    {"processing_instruction_stored_literally",
     "//processing-instruction()=x <y/> ?",
     {{"string(//processing-instruction('app'))", "x <y/> ?"}, {"count(//y)", "0"}}},
    {"utf8_value",
     "/settings/key/@value=caf\xc3\xa9 \xe2\x82\xac",
     {{"string(/settings/key/@value)", "caf\xc3\xa9 \xe2\x82\xac"}}},
    // The last character before the surrogates, the first after them, the last before
    // U+FFFE and the first and last beyond the basic plane: each one a parser reads back.
    {"utf8_edges_of_the_allowed_ranges",
     "/settings/key/@value=\xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
     {{"string(/settings/key/@value)", "\xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallXmlWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text of the refusal for values XML cannot hold; it must match the tool's message exactly.
const std::string kNotXmlText = "the value is not UTF-8 text that XML can hold\n";
const std::string kNotAComment = "a comment cannot hold \"--\" or end with \"-\": \"/settings/comment()\" is not set\n";

// Each failing argument must leave the fixture byte for byte as it was, print nothing on out and
// exit 1.
TEST_F(InstallXml, SplitAndOptionFailuresOfWrite) {
  const fs::path file = fixture();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-w", "/settings/key/@value", "-I", file.string()}, "expected a <path>=<value> string\n"},
      {{"-w", "/settings/key/@value\\=x", "-I", file.string()}, "expected a <path>=<value> string\n"},
      {{"-w", "/settings/key/@value"}, "expected a <path>=<value> string\n"},  // the split comes first
      {{"-w", "/settings/key/@value=x"}, "option -I is required\n"},
      {{"-w", "/missing=x", "-I", file.string()}, "nothing found for \"/missing\"\n"},
      {{"-w", "count(//module)=1", "-I", file.string()}, "nothing found for \"count(//module)\"\n"},
      {{"-w", "//[=1", "-I", file.string()}, "cannot evaluate the expression \"//[\"\n"},
      // Values the file cannot hold, refused before anything is written.
      {{"-w", "//key/@value=caf\xe9", "-I", file.string()}, kNotXmlText},
      {{"-w", "//module=caf\xe9", "-I", file.string()}, kNotXmlText},
      {{"-w", "//key/@value=\xed\xa0\x80", "-I", file.string()}, kNotXmlText},  // a surrogate
      {{"-w", "//module=a\001b", "-I", file.string()}, kNotXmlText},
      {{"-w", "//key/@value=a\xef\xbf\xbe", "-I", file.string()}, kNotXmlText},  // U+FFFE
      {{"-w", "//module=b\xef\xbf\xbf", "-I", file.string()}, kNotXmlText},  // U+FFFF
      {{"-w", "//comment()=abc-", "-I", file.string()}, kNotAComment},
      {{"-w", "//comment()=x --> <injected/> <!-- y", "-I", file.string()}, kNotAComment},
      {{"-w", "//processing-instruction()=a?><injected/><?b", "-I", file.string()},
       "a processing instruction cannot hold \"?>\": \"/settings/processing-instruction('app')\" is not set\n"},
      {{"-w", "//module|//comment()=-", "-I", file.string()}, kNotAComment},
      {{"-w", "/=D", "-I", file.string()}, "cannot set the content of \"/\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(vhtest::readFile(file), kFixture) << c.err;
  }
  // Eight elements still, as in the fixture; the mode stays 0644 and no other file is left.
  EXPECT_EQ(xmllint("count(//*)", file), "8");
  EXPECT_EQ(vhtest::fileMode(file), 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"installer.xml"});
}

TEST_F(InstallXml, WriteOnAMissingOrBrokenFileChangesNothing) {
  const std::string missing = (dir() / "missing.xml").string();
  // An unclosed root, so the file does not parse; it must stay "<settings>" with no file left
  // beside it.
  const fs::path bad = tree_.dir().write("xml/bad.xml", "<settings>");
  auto r = tool({"-w", "/a=b", "-I", missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot access \"" + missing + "\"\n");
  r = tool({"-w", "/a=b", "-I", bad.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "failed to parse \"" + bad.string() + "\"\n");
  EXPECT_EQ(vhtest::readFile(bad), "<settings>");
  EXPECT_EQ(names(), std::vector<std::string>{"bad.xml"});
}

// The temporary file cannot be created when its name is too long; the write fails
// part-way under a file-size limit. Either way the old file stays and nothing is left.
TEST_F(InstallXml, AFailedReplacementKeepsTheOldFile) {
  // A 250-character name: the temporary name made from it is too long to create, so the step named
  // mkstemp() fails.
  const fs::path longName = tree_.dir().write("xml/" + std::string(250, 'l'), kFixture);
  auto r = tool({"-w", "/settings/key/@value=new", "-I", longName.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "mkstemp() has failed: File name too long\nfailed updating file: \"" + longName.string() + "\"\n");
  EXPECT_EQ(vhtest::readFile(longName), kFixture);
  // Removed so that names() at the end sees only installer.xml.
  fs::remove(longName);

  // Mode 0640 is checked after the failure, so the old file keeps its mode as well as its bytes.
  const fs::path file = fixture(kFixture, 0640);
  vhtest::RunOptions options;
  options.env = tree_.environment();
  // trap '' XFSZ ignores the signal so that writing past the limit fails with an error instead of
  // killing the process; ulimit -f 0 allows no growth; exec runs "$0", the built vhconfigure, with
  // the remaining arguments.
  r = vhtest::run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"",
                   vhtest::builtProgram("vhconfigure"), "-w", "/settings/key/@value=new", "-I", file.string()},
                  options);
  EXPECT_EQ(r.exitCode, 1);
  // The failed write step is reported under the name xmlDocDump(), then the file is named.
  EXPECT_EQ(r.err, "xmlDocDump() has failed: File too large\nfailed updating file: \"" + file.string() + "\"\n");
  EXPECT_EQ(vhtest::readFile(file), kFixture);
  EXPECT_EQ(vhtest::fileMode(file), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"installer.xml"});
}

}  // namespace
