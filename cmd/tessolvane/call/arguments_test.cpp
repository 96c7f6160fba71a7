/*
 * Checks how command-line text becomes JSON tool arguments, from single value texts up to whole
 * --input and --draft sources. Key=value words go through parseKeyValues, whose raw texts
 * coerceToSchema then needs to restore what was typed; unknownArguments and unknownArgumentError
 * are checked as a pair in the same way. The reading tests give a string stream for "-" and a path
 * with a null stream for files. Refusals are compared by their exact message or its start, so a
 * change of wording in the code under test has to be made here too.
 */
#include "cmd/tessolvane/call/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/testing/temp_folder.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {
namespace {

// The reading functions return the context's own error ahead of any usage failure, so the refusal
// messages expected below depend on this context having none.
const base::Context bg = base::Context::background();

std::string compactJSON(const json::Value& v) {
  return json::write(v);
}

// The failure inside an error, or an empty one.
failure failureOf(const base::Error& err) {
  // An error of another kind gives a null pointer. The empty failure returned then makes the
  // caller's message comparison fail instead of crashing the test run.
  const failure* f = err.as<failure>();
  return f != nullptr ? *f : failure{};
}

// A file in a temporary folder of its own, removed at the end of the test.
struct TempFile {
  // The folder is kept beside the path because the destructor removes it whole, and one test
  // passes it as an input to see a directory refused.
  std::string dir, path;
  explicit TempFile(const std::string& content) {
    dir = testing::makeTempFolder("args_test");
    // A fatal ASSERT cannot stand in a constructor, since it returns from the function, so a
    // missing folder is only recorded here.
    EXPECT_FALSE(dir.empty());
    path = pathJoin(buildOS, {dir, "file"});
    // Binary mode keeps the bytes exact: on Windows, text mode would turn \n into \r\n and upset
    // both the UTF-16 cases and the sizes around the cap. The unnamed stream closes at the end of
    // this statement, so the content is written out before a test reads the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  // A failed ASSERT returns from the test body early, and the folder is still removed on that way
  // out.
  ~TempFile() { std::filesystem::remove_all(dir); }
};

// The trimmed text is tried as JSON first, and only a failure brings back the untrimmed original.
// So "  7 " gives the number 7, while two blanks stay a string of two blanks. The 30-digit number
// and 1e3 show that numbers are not passed through a machine type, which would round or respell
// them.
TEST(Arguments, ParseValue) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"running", R"("running")"},
      {R"("2024")", R"("2024")"},
      {"2024", "2024"},
      {"0.10", "0.10"},
      {"1e3", "1e3"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"  7 ", "7"},
      {" x ", R"(" x ")"},  // not JSON: kept as typed, blanks included
      {"", R"("")"},
      {"  ", R"("  ")"},
      {"null", "null"},
      {"true", "true"},
      {R"(["a", 2.50])", R"(["a",2.50])"},
      {R"({"b":1,"a":{"d":0.10,"c":2}})", R"({"a":{"c":2,"d":0.10},"b":1})"},  // maps, sorted
      {"{", R"("{")"},
      {"[1,", R"("[1,")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compactJSON(parseValue(c.text)), c.want) << c.text;
  }
}

// This test of a word is narrower than the name check in parseKeyValues: capitals, '-' and '.' are
// refused here but accepted there. The URL fails because ':' comes before its first '=', and the
// accented name because its bytes lie outside the allowed ranges whether char is signed or not.
TEST(KeyValueArgument, TellsToolArgumentsFromPositionalWords) {
  struct Case {
    std::string word;
    bool want;
  } cases[] = {
      {"country=GB", true},
      {"max_pages=10", true},
      {"a1=", true},
      {"query=a=b", true},
      {"Country=GB", false},
      {"page-url=x", false},
      {"a.b=c", false},
      {"=value", false},
      {"no equals", false},
      {"caf\xc3\xa9=1", false},
      {"https://example.com/?q=1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(keyValueArgument(c.word), c.want) << c.word;
}

TEST(Arguments, ParseKeyValues) {
  // The longest name allowed: one leading character and 127 more. Putting "x" in front makes 129
  // and must be refused.
  const std::string name128 = "a" + std::string(127, 'b');
  // Words split at the first '=', so q=a=b=c has the value a=b=c. A repeated name collects one
  // element per word without flattening: urls=1 and urls=[2] give [1,[2]]. A bad word later in the
  // list discards the good ones before it.
  struct Case {
    std::vector<std::string> words;
    std::string want;  // the arguments as compact JSON, or the refusal's message
  } cases[] = {
      {{"keyword=running", "limit=100", "price=0.10"},
       R"({"keyword":"running","limit":100,"price":0.10})"},
      {{"urls=a", "urls=b"}, R"({"urls":["a","b"]})"},
      {{"urls=1", "x=y", "urls=[2]"}, R"({"urls":[1,[2]],"x":"y"})"},
      {{"q=a=b=c"}, R"({"q":"a=b=c"})"},
      {{"empty="}, R"({"empty":""})"},
      {{"_x.y-z=1"}, R"({"_x.y-z":1})"},
      {{name128 + "=1"}, "{\"" + name128 + "\":1}"},
      {{}, "{}"},
      {{"keyword=running", "shoes"},
       R"(argument "shoes" is not key=value (quote values with spaces: keyword="running shoes"))"},
      {{"bad\tword"},
       R"(argument "bad\tword" is not key=value (quote values with spaces: keyword="running shoes"))"},
      {{"1abc=x"}, R"(invalid argument name "1abc")"},
      {{"=x"}, R"(invalid argument name "")"},
      {{"a b=x"}, R"(invalid argument name "a b")"},
      {{"ok=1", "x" + name128 + "=1"}, "invalid argument name \"x" + name128 + "\""},
  };
  for (const auto& c : cases) {
    auto got = parseKeyValues(c.words);
    // The outcome picks the branch, not the row. A word accepted by mistake still fails, because
    // its JSON cannot equal the expected message, and the reverse holds too.
    if (got.ok()) {
      EXPECT_EQ(compactJSON(got->args), c.want);
    } else {
      failure f = failureOf(got.error());
      EXPECT_EQ(f.Message, c.want);
      EXPECT_EQ(f.Type, "usage_error");
      EXPECT_EQ(f.Exit, 2);
    }
  }
}

// Raw texts keep what parsing loses: the blanks around 5 and the quotes around b. Without them
// coerceToSchema could not give a string property its literal text.
TEST(Arguments, ParseKeyValuesKeepsRawTexts) {
  auto got = parseKeyValues({"limit= 5 ", "urls=a", "urls=\"b\""});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->raw.at("limit"), std::vector<std::string>{" 5 "});
  EXPECT_EQ(got->raw.at("urls"), (std::vector<std::string>{"a", "\"b\""}));
  EXPECT_EQ(compactJSON(got->args), R"({"limit":5,"urls":["a","b"]})");
}

// One element that is neither a string nor null voids the whole list, so ["string",3] gives no
// names instead of a partial answer. A list of one name counts the same as the bare name, but
// ["string","null"] does not satisfy only("string").
TEST(Arguments, SchemaPropertyTypes) {
  struct Case {
    std::string type;
    std::vector<std::string> want;
    bool onlyString;
  } cases[] = {
      {"", {}, false},
      {R"("string")", {"string"}, true},
      {R"(["string","null"])", {"string", "null"}, false},
      {R"(["string"])", {"string"}, true},
      {R"(["string",3])", {}, false},
      {"null", {}, false},
      {"{}", {}, false},
  };
  for (const auto& c : cases) {
    schemaProperty p{c.type, nullptr};
    EXPECT_EQ(p.types(), c.want) << c.type;
    EXPECT_EQ(p.only("string"), c.onlyString) << c.type;
  }
}

// The properties cover the different paths of the coercion: a plain string, types left alone, a
// type list with two names, and arrays whose items are strings, integers or not described.
constexpr const char* searchSchema = R"({
  "type": "object",
  "properties": {
    "keyword": {"type": "string"},
    "limit": {"type": "integer"},
    "price": {"type": "number"},
    "any": {},
    "maybe": {"type": ["string", "null"]},
    "urls": {"type": "array", "items": {"type": "string"}},
    "tags": {"type": "array", "items": {"type": "integer"}},
    "list": {"type": "array"}
  }
})";

// For a string property a lone value that is not a string is replaced by its raw text, so null
// becomes "null". The value typed as "quoted" already decoded to a string and therefore loses its
// quotes. Two words for a string property stay a list, since no single text could stand for both.
TEST(Arguments, CoerceToSchema) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"keyword=2024"}, R"({"keyword":"2024"})"},
      {{"keyword= 2024 "}, R"({"keyword":" 2024 "})"},
      {{"keyword=null"}, R"({"keyword":"null"})"},
      {{"keyword=[1]"}, R"({"keyword":"[1]"})"},
      {{"keyword=\"quoted\""}, R"({"keyword":"quoted"})"},
      {{"keyword=a", "keyword=2"}, R"({"keyword":["a",2]})"},
      {{"limit=2024"}, R"({"limit":2024})"},
      {{"any=2024"}, R"({"any":2024})"},
      {{"maybe=2024"}, R"({"maybe":2024})"},
      {{"price=0.10"}, R"({"price":0.10})"},
      {{"unknown=1"}, R"({"unknown":1})"},
      {{"urls=a"}, R"({"urls":["a"]})"},
      {{"urls=5"}, R"({"urls":["5"]})"},
      {{"urls=a", "urls=b"}, R"({"urls":["a","b"]})"},
      {{"urls=1", "urls=2"}, R"({"urls":["1","2"]})"},
      {{"urls=[\"x\",\"y\"]"}, R"({"urls":["x","y"]})"},
      {{"urls= [\"x\"]"}, R"({"urls":["x"]})"},
      {{"urls=[1,2]"}, R"({"urls":[1,2]})"},  // one word: the elements keep their decoded form
      {{"urls=[1]", "urls=b"}, R"({"urls":["[1]","b"]})"},
      {{"tags=1", "tags=2"}, R"({"tags":[1,2]})"},
      {{"tags=7"}, R"({"tags":[7]})"},
      {{"list={\"a\":1}"}, R"({"list":[{"a":1}]})"},
      {{"list=[1,\"x\"]"}, R"({"list":[1,"x"]})"},
  };
  for (const auto& c : cases) {
    auto kv = parseKeyValues(c.words);
    ASSERT_TRUE(kv.ok());
    // The values are changed in place, and raw has to come from the same parse because element i
    // is matched with text i. For urls=[1] urls=b the parsed list is [[1],"b"]; element 0 is not a
    // string, so it becomes the text "[1]". For urls=5 the value is wrapped first, then replaced
    // by "5".
    coerceToSchema(kv->args, kv->raw, searchSchema);
    EXPECT_EQ(compactJSON(kv->args), c.want) << c.words.front();
  }
}

// Every schema here must leave the number 2024 alone. The last one does type keyword as a string,
// but its items member is not an object, and one malformed property turns coercion off for the
// whole schema.
TEST(Arguments, CoerceLeavesValuesWithoutAUsableSchema) {
  for (const char* schema :
       {"", "not json", "[]", R"({"type":"object"})", R"({"properties":{"keyword":"string"}})",
        R"({"properties":{"keyword":{"type":"string","items":true}}})"}) {
    auto kv = parseKeyValues({"keyword=2024"});
    ASSERT_TRUE(kv.ok());
    coerceToSchema(kv->args, kv->raw, schema);
    EXPECT_EQ(compactJSON(kv->args), R"({"keyword":2024})") << schema;
  }
}

TEST(Arguments, InputMergedWithKeyValues) {
  std::istringstream in(R"({"limit": 5, "keyword": 2024, "price": 0.10})");
  auto args = readInputObject(bg, "-", &in);
  ASSERT_TRUE(args.ok());
  auto kv = parseKeyValues({"limit=10", "urls=a"});
  ASSERT_TRUE(kv.ok());
  // Coercion walks the names in raw, here limit and urls, so it has no say over the keyword that
  // came from --input.
  coerceToSchema(kv->args, kv->raw, searchSchema);
  // Setting a name that is already there replaces its value: limit goes from 5 to 10, while urls
  // is added.
  for (const json::Member& m : kv->args.members()) args->set(m.first, m.second);
  // Words win; values from --input keep their own type (keyword stays a number).
  EXPECT_EQ(compactJSON(*args), R"({"keyword":2024,"limit":10,"price":0.10,"urls":["a"]})");
}

// A null additionalProperties is neither true nor an object, so it closes the schema as false
// does. An absent or empty property list turns the check off, as there would be no names to
// compare with. Unknown names come out sorted, so zeta, given first, is reported last.
TEST(Arguments, UnknownArguments) {
  const std::string schema = R"({"properties":{"keyword":{},"limit":{},"country":{}}})";
  struct Case {
    std::string schema;
    std::string args;
    std::string message;  // empty: everything accepted
    std::string hint;
  } cases[] = {
      {schema, R"({"keyword":1})", "", ""},
      {schema, R"({"zeta":1})", R"(web_search does not accept the argument "zeta")",
       "Accepted arguments: country, keyword, limit. Details: tessolvane tools web_search"},
      {schema, R"({"zeta":1,"keyword":1,"alpha":2,"we\"ird":3})",
       R"(web_search does not accept the arguments "alpha", "we\"ird", "zeta")",
       "Accepted arguments: country, keyword, limit. Details: tessolvane tools web_search"},
      {R"({"properties":{"a":{}},"additionalProperties": true })", R"({"zeta":1})", "", ""},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"zeta":1})",
       R"(web_search does not accept the argument "zeta")",
       "Accepted arguments: a. Details: tessolvane tools web_search"},
      {R"({"properties":{"a":{}},"additionalProperties":{}})", R"({"zeta":1})", "", ""},
      {R"({"properties":{"a":{}},"additionalProperties":{"type":"string"}})", R"({"zeta":1})", "",
       ""},
      {R"({"properties":{"a":{}},"additionalProperties":null})", R"({"zeta":1})",
       R"(web_search does not accept the argument "zeta")",
       "Accepted arguments: a. Details: tessolvane tools web_search"},
      {"", R"({"zeta":1})", "", ""},
      {"{}", R"({"zeta":1})", "", ""},
      {R"({"properties":{}})", R"({"zeta":1})", "", ""},
      {"not json", R"({"zeta":1})", "", ""},
  };
  for (const auto& c : cases) {
    auto args = json::parse(c.args, {.objectsAsMaps = true});
    ASSERT_TRUE(args.ok());
    argumentCheck check = unknownArguments(*args, c.schema);
    // Only the unknown list is tested for accepted rows, because accepted can still be filled: the
    // first row lists all three property names there.
    if (c.message.empty()) {
      EXPECT_TRUE(check.unknown.empty()) << c.schema << " " << c.args;
      continue;
    }
    // The message has to name at least one argument, and the count chooses between "argument" and
    // "arguments", so an empty list must stop the test here.
    ASSERT_FALSE(check.unknown.empty()) << c.schema << " " << c.args;
    failure f = unknownArgumentError("web_search", check.unknown, check.accepted);
    EXPECT_EQ(f.Message, c.message);
    EXPECT_EQ(f.Hint, c.hint);
    EXPECT_EQ(f.Type, "invalid_arguments");
    EXPECT_EQ(f.Code, "UNKNOWN_ARGUMENT");
    EXPECT_EQ(f.Exit, 2);
  }
}

// The first JSON value is parsed and checked to be an object before anything after it is
// considered. So "{} {}" and an extra closing brace are refused for what follows the object, while
// the blank lines after the second case do not count as a second value.
TEST(Arguments, ReadInputFromStandardInput) {
  const std::string notObject = "--input must contain a JSON object of tool arguments";
  const std::string notOne = "--input must contain exactly one JSON object";
  struct Case {
    std::string in;
    std::string want;  // compact JSON, or the refusal's message
  } cases[] = {
      {"{}", "{}"},           {" {\"b\": 0.10, \"a\": [1e2]}\n\n", R"({"a":[1e2],"b":0.10})"},
      {"", notObject},        {"[1]", notObject},
      {"null", notObject},    {"\"text\"", notObject},
      {"{\"a\":", notObject}, {"{} {}", notOne},
      {"{\"a\":1}}", notOne},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.in);
    auto got = readInputObject(bg, "-", &in);
    if (got.ok()) {
      EXPECT_EQ(compactJSON(*got), c.want) << c.in;
    } else {
      EXPECT_EQ(failureOf(got.error()).Message, c.want) << c.in;
      EXPECT_EQ(failureOf(got.error()).Exit, 2);
    }
  }
}

TEST(Arguments, InputBehindAByteOrderMarkIsItsText) {
  const std::string object = "{\"q\": \"caf\u00e9\", \"n\": 1.50}\r\n";
  const std::string want = R"({"n":1.50,"q":"café"})";
  const std::string notObject = "--input must contain a JSON object of tool arguments";
  // The byte strings carry explicit lengths because a string built from a plain literal would stop
  // at the first zero byte. In the surrogate case the mark takes bytes 0 and 1 and the brace 2 and
  // 3, which puts the bad unit at offset 4. Without a mark nothing is decoded, and the zero byte
  // after the brace makes the JSON invalid.
  struct Case {
    std::string name, bytes;
    std::string want;  // compact JSON, or the refusal's message after "read --input: <source>: "
    bool ok = true;
  } cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + object, want},
      {"UTF-16LE with a mark",
       std::string("\xFF\xFE{\0\"\0q\0\"\0:\0\"\0\xE9\0\"\0}\0\r\0\n\0", 24), R"({"q":"é"})"},
      {"UTF-16BE with a mark", base::encodeMarkedText(object, base::TextEncoding::utf16BE), want},
      {"UTF-16LE without a mark", std::string("{\0}\0", 4), notObject, false},
      {"odd UTF-16", std::string("\xFF\xFE{\0}", 5),
       "invalid UTF-16LE text: an odd number of bytes (5)", false},
      {"lone surrogate", std::string("\xFF\xFE{\0\x00\xDC}\0", 8),
       "invalid UTF-16LE text: unpaired surrogate U+DC00 at byte offset 4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    // One stream serves both passes of the loop, since only the "-" source reads from it.
    std::istringstream in(c.bytes);
    for (const auto& [source, name] :
         {std::pair<std::string, std::string>{"-", "standard input"}, {file.path, file.path}}) {
      auto got = readInputObject(bg, source, &in);
      if (c.ok) {
        ASSERT_TRUE(got.ok()) << failureOf(got.error()).Message;
        EXPECT_EQ(compactJSON(*got), c.want);
        continue;
      }
      ASSERT_FALSE(got.ok());
      // A decoding failure is reported as a read failure with its source named, but text that
      // decodes and is no JSON object gets the bare message.
      EXPECT_EQ(failureOf(got.error()).Message,
                c.want == notObject ? notObject : "read --input: " + name + ": " + c.want);
      EXPECT_EQ(failureOf(got.error()).Exit, 2);
    }
  }
}

TEST(Arguments, StandardInputPastTheCapIsRefused) {
  // The cap itself is allowed. Reading in blocks of 64 KiB reaches 8388608 bytes after 128 full
  // blocks, then asks for one more byte to tell a full input from one that is too long; here that
  // read finds the end.
  std::string text(stdinInputCap, 'x');
  std::istringstream atCap(text);
  auto whole = readDraftFile(bg, "-", &atCap);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), stdinInputCap);

  // One byte more makes 8388609, which is enough for the refusal.
  text += "}";
  std::istringstream draft(text);
  auto refused = readDraftFile(bg, "-", &draft);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(failureOf(refused.error()).Message,
            "read --draft: standard input holds more than 8388608 bytes (8 MiB), the most that "
            "\"-\" reads; pass a file instead");

  // The size is checked before any parsing, so the message is about the cap although this text is
  // not valid JSON either.
  text[0] = '{';
  std::istringstream input(text);
  auto args = readInputObject(bg, "-", &input);
  ASSERT_FALSE(args.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(failureOf(args.error()).Message.rfind("read --input: standard input holds more", 0),
            0u);
}

TEST(Arguments, FilesPastTheCapAreRefusedWithoutBeingRead) {
  // A sparse file of 2 GB (nothing on disk) and, where there is one, a device without end: at
  // most one byte past the cap is read, then the file is refused with the cap named.
  TempFile huge("");
  // The wide type is needed because 2 shifted by 30 does not fit a 32-bit int.
  std::filesystem::resize_file(huge.path, std::uintmax_t{2} << 30);
  // These two files sit on either side of the limit: past holds one byte too many, and atCap is
  // exactly the cap, two braces and blanks for the rest. The blanks after the object are not
  // trailing content, so atCap must still parse.
  TempFile past(std::string(stdinInputCap, ' ') + "x");
  TempFile atCap("{}" + std::string(stdinInputCap - 2, ' '));
  std::vector<std::string> paths{huge.path, past.path};
  if (buildOS != "windows") paths.push_back("/dev/zero");
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto input = readInputObject(bg, path, nullptr);
    ASSERT_FALSE(input.ok());
    EXPECT_EQ(
        failureOf(input.error()).Message,
        "read --input: " + path + " holds more than 8388608 bytes (8 MiB), the most that is read");
    EXPECT_EQ(failureOf(input.error()).Exit, 2);
    auto draft = readDraftFile(bg, path, nullptr);
    ASSERT_FALSE(draft.ok());
    EXPECT_EQ(failureOf(draft.error()).Message.rfind("read --draft: " + path + " holds more", 0),
              0u);
  }
  auto whole = readInputObject(bg, atCap.path, nullptr);
  EXPECT_TRUE(whole.ok());
}

TEST(Arguments, ReadInputAndDraftFromFiles) {
  TempFile input(R"({"limit": 100})");
  auto args = readInputObject(bg, input.path, nullptr);
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(compactJSON(*args), R"({"limit":100})");

  auto missing = readInputObject(bg, "/nonexistent/args.json", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(failureOf(missing.error()).Message,
            "read --input: open /nonexistent/args.json: no such file or directory");
  EXPECT_EQ(failureOf(missing.error()).Type, "usage_error");

  // A blank file is read without trouble and refused only afterwards, so its message lacks the
  // "read --draft:" start that the directory below gets.
  TempFile blank("  \n\t\n");
  auto empty = readDraftFile(bg, blank.path, nullptr);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(failureOf(empty.error()).Message,
            "--draft " + blank.path + " is empty: give the file with your draft's text");

  // Trimming serves only the emptiness check; the draft comes back with its leading blanks and
  // final line break.
  TempFile draft("  My draft.\n");
  auto text = readDraftFile(bg, draft.path, nullptr);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "  My draft.\n");

  auto dir = readDraftFile(bg, draft.dir, nullptr);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(failureOf(dir.error()).Message, "read --draft: read " + draft.dir + ": is a directory");
}

TEST(Arguments, ReadDraftFromStandardInput) {
  std::istringstream in(" line one\nline two\n");
  auto text = readDraftFile(bg, "-", &in);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, " line one\nline two\n");

  // The message repeats the flag's value as given, so it says "-" here where read failures say
  // "standard input".
  std::istringstream blank(" \n ");
  auto empty = readDraftFile(bg, "-", &blank);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(failureOf(empty.error()).Message,
            "--draft - is empty: give the file with your draft's text");
}

TEST(Arguments, WithScheme) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  example.com \n", "https://example.com"},
      {"example.com/a?b=c", "https://example.com/a?b=c"},
      {"http://example.com", "http://example.com"},
      {" ftp://x ", "ftp://x"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withScheme(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessolvane
