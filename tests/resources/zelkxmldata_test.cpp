/*
 * Tests the engine's XML reader: line-end handling, attribute conversion, child walking, null
 * handles, failure logging, size limits and multi-byte input. Documents come from inline strings
 * through loadText, or from the materials fixture. The fixture is also converted with unix2dos and
 * unix2mac and queried with xmllint as an outside reference. describe flattens a whole tree into
 * one string, so two loads can be compared with a single equality check. Tests that expect a
 * failed load first install a message-box recorder and a log capture, because a failed parse both
 * logs and raises a box.
 */
#include "engine/resources/zelkxmldata.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>

using namespace Zelk;
using ZelkTest::LogCapture;

namespace {

bool loadText(XmlData& xml, const std::string& text)
{
    // Passing the size lets embedded NUL bytes count as content, and the text needs no terminator.
    return xml.loadBuffer(text.data(), text.size());
}

// Element names and the attributes the template file uses, depth first.
std::string describe(const XmlNode& node)
{
    // The fixed list keeps the output order the same on every load, so equal trees give equal
    // strings.
    static const char* const kAttributes[] = {"name", "type", "default", "texture", "transparent", "comment",
                                              "addressU", "minFilter", "usage", "lod"};
    std::string out = node.getName();
    for (const char* a : kAttributes) {
        if (const char* v = node.getAttribute(a))
            out += std::string(" ") + a + "=[" + v + "]";
    }
    out += "{";
    // An empty handle asks for the first child and the previous child asks for the next; a null
    // result ends the walk.
    for (XmlNode c = node.nextChild(XmlNode()); c; c = node.nextChild(c))
        out += describe(c);
    return out + "}";
}

// Child element n (from 1) of any name.
XmlNode nthChild(const XmlNode& parent, int n)
{
    // Starts from a null handle, so n = 0 returns null. For n = 2 the loop asks for the first
    // child, then the one after it.
    XmlNode c;
    for (int i = 0; i < n; ++i)
        c = parent.nextChild(c);
    return c;
}

std::string fixtureText()
{
    // The bytes are copied unchanged, so the line ends stay exactly as they are on disk.
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(ZelkTest::dataPath("materials/materials.xml"));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(XmlData, LineEndsBecomeSingleLineFeeds)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // "\r\r\n\n\r" reads as CR, CRLF, LF, CR, which gives four LFs. The embedded NUL case shows
    // that the length, not a terminator, bounds the scan.
    const Case cases[] = {
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"x\r", "x\n"},
        {"\r\r\n\n\r", "\n\n\n\n"},
        {"no ends", "no ends"},
        {"", ""},
        {std::string("z\0\r", 3), std::string("z\0\n", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normaliseLineEnds(c.in.data(), c.in.size()), c.out) << ZelkTest::toHex({c.in.begin(), c.in.end()});
    // The byte after a final CR is never looked at.
    const char buffer[] = {'q', '\r', '\n'};
    EXPECT_EQ(normaliseLineEnds(buffer, 2), "q\n");
    // A null buffer gives an empty result even with a nonzero size.
    EXPECT_EQ(normaliseLineEnds(nullptr, 10), "");
}

TEST(XmlData, IntegerAttributesParseLikeScanfWithoutOverflow)
{
    XmlData xml;
    // Each attribute uses its leading digits after optional spaces and a sign. Values out of range
    // clamp to INT32_MAX or INT32_MIN. No digits at all, a lone '-' or an absent attribute all
    // give 0.
    ASSERT_TRUE(loadText(xml, "<r a='12abc' b='abc' c=' -7' d='+3' e='99999999999' f='-99999999999' g='-2147483648' "
                              "h='' i='-'/>"));
    const XmlNode r = xml.getRootElement();
    const struct {
        const char* name;
        int32_t value;
    } cases[] = {{"a", 12},       {"b", 0},       {"c", -7},        {"d", 3}, {"e", INT32_MAX},
                 {"f", INT32_MIN}, {"g", INT32_MIN}, {"h", 0}, {"i", 0}, {"missing", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(r.getAttributeInt(c.name), c.value) << c.name;
}

TEST(XmlData, BooleanAttributesAreTrueOnlyForTheWordTrue)
{
    XmlData xml;
    // Only "true" in any letter case counts as true; a trailing space or "1" does not.
    ASSERT_TRUE(loadText(xml, "<r a='true' b='TRUE' c='True' d='1' e='yes' f='true ' g=''/>"));
    const XmlNode r = xml.getRootElement();
    for (const char* yes : {"a", "b", "c"})
        EXPECT_TRUE(r.getAttributeBool(yes)) << yes;
    for (const char* no : {"d", "e", "f", "g", "missing"})
        EXPECT_FALSE(r.getAttributeBool(no)) << no;
    // An empty value still exists and reads as "". A missing one reads as null. Attribute names
    // match with case.
    EXPECT_TRUE(r.hasAttribute("g"));
    EXPECT_FALSE(r.hasAttribute("G"));
    EXPECT_STREQ(r.getAttribute("g"), "");
    EXPECT_EQ(r.getAttribute("missing"), nullptr);
}

TEST(XmlData, WalkSkipsCommentsAndTextAndMatchesNamesExactly)
{
    XmlData xml;
    // The prolog, the comments and the text between elements are all skipped. "B" and "b" stay
    // distinct.
    ASSERT_TRUE(loadText(xml, "<?xml version='1.0'?><!-- c --><root>text<a/><!-- c --><B/>more<b x='1'/><b x='2'/></root>"));
    const XmlNode root = xml.getRootElement();
    EXPECT_STREQ(root.getName(), "root");
    std::string names;
    for (XmlNode c = root.nextChild(XmlNode()); c; c = root.nextChild(c))
        names += std::string(c.getName()) + ",";
    EXPECT_EQ(names, "a,B,b,b,");
    // getChild returns the first match, so x is 1, not 2.
    EXPECT_EQ(root.getChild("b").getAttributeInt("x"), 1);
    EXPECT_TRUE(root.getChild("A").isNull());
    EXPECT_TRUE(root.getChild(nullptr).isNull());
}

TEST(XmlData, NullHandlesAnswerNothing)
{
    // A default handle is null, and every query on it returns the neutral value instead of
    // failing.
    const XmlNode none;
    EXPECT_STREQ(none.getName(), "");
    EXPECT_TRUE(none.getChild("a").isNull());
    EXPECT_TRUE(none.nextChild(XmlNode()).isNull());
    EXPECT_FALSE(none.hasAttribute("a"));
    EXPECT_EQ(none.getAttribute("a"), nullptr);
    EXPECT_EQ(none.getAttributeInt("a"), 0);
    EXPECT_FALSE(none.getAttributeBool("a"));
    const XmlData empty;
    EXPECT_TRUE(empty.getRootElement().isNull());
}

TEST(XmlData, EmptyOrNullBufferFailsWithTheParsersMessage)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    XmlData xml;
    // An empty buffer and a null buffer each give one severe record and one message box.
    EXPECT_FALSE(xml.loadBuffer("", 0));
    EXPECT_FALSE(xml.loadBuffer(nullptr, 100));
    ASSERT_EQ(log.count(), 2u);
    for (const ZelkTest::LogRecord& r : log.records()) {
        EXPECT_EQ(r.unit, "zelkxmldata");
        EXPECT_EQ(r.line, 225);
        EXPECT_EQ(r.level, LOG_SEVERE);
        EXPECT_EQ(r.text, "failed to load xml:Error document empty.");
    }
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_TRUE(xml.getRootElement().isNull());
}

TEST(XmlData, FailedStreamLogsItsAddressAsANumber)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    std::string bad = "<a><b></a>";
    // The end tag does not match its open tag, so the parse fails.
    MemoryDataStream stream("bad.xml", bad.data(), bad.size(), nullptr);
    XmlData xml;
    EXPECT_FALSE(xml.loadStream(&stream));
    ASSERT_EQ(log.count(), 2u);
    const auto records = log.records();
    EXPECT_EQ(records[0].line, 225);
    EXPECT_EQ(records[0].text.rfind("failed to load xml:", 0), 0u);
    char expected[128];
    // PRIuPTR prints the stream pointer as an unsigned decimal, matching the second record.
    std::snprintf(expected, sizeof expected, "loadStream(): cannot load buffer: pstream = %" PRIuPTR,
                  reinterpret_cast<uintptr_t>(&stream));
    EXPECT_TRUE(log.has("zelkxmldata", 236, LOG_ERROR, expected));
    // The failed document stays until the next load replaces it.
    ASSERT_TRUE(loadText(xml, "<ok/>"));
    EXPECT_STREQ(xml.getRootElement().getName(), "ok");
}

TEST(XmlData, MissingFileFailsSilently)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    ZelkTest::TempDir dir;
    FileManager files;
    ZelkTest::mountDirectory(files);
    XmlData xml;
    // The temporary directory never gets this file. Both a missing file and a null path return
    // false without logging or a box.
    EXPECT_FALSE(xml.loadFile(dir.file("none.xml").c_str()));
    EXPECT_FALSE(xml.loadFile(nullptr));
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(boxes.count(), 0u);
}

// The fixture, its CR LF copy and its CR-only copy (made by the dos2unix
// tools) read as the same document.
TEST(XmlData, LineEndVariantsOfTheFixtureLoadIdentically)
{
    ZelkTest::TempDir dir;
    const std::string lf = dir.file("lf.xml"), crlf = dir.file("crlf.xml"), cr = dir.file("cr.xml");
    ZelkTest::writeFileText(lf, fixtureText());
    // The -n form writes a new file and leaves lf.xml as it is. 2>&1 folds the tool's errors into
    // the result.
    ASSERT_EQ(ZelkTest::runCommand("unix2dos -q -n '" + lf + "' '" + crlf + "' 2>&1"), 0);
    ASSERT_EQ(ZelkTest::runCommand("unix2mac -q -n '" + lf + "' '" + cr + "' 2>&1"), 0);
    const std::vector<uint8_t> crlfBytes = ZelkTest::readFileBytes(crlf);
    const std::vector<uint8_t> crBytes = ZelkTest::readFileBytes(cr);
    // These checks prove that the conversions happened. std::end minus one drops the literal's
    // terminating NUL.
    ASSERT_NE(std::search(crlfBytes.begin(), crlfBytes.end(), std::begin("\r\n"), std::end("\r\n") - 1),
              crlfBytes.end());
    ASSERT_EQ(std::count(crBytes.begin(), crBytes.end(), '\n'), 0);

    FileManager files;
    ZelkTest::mountDirectory(files);
    std::string seen[3];
    const std::string* paths[3] = {&lf, &crlf, &cr};
    for (int i = 0; i < 3; ++i) {
        XmlData xml;
        ASSERT_TRUE(xml.loadFile(paths[i]->c_str())) << *paths[i];
        seen[i] = describe(xml.getRootElement());
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    // The line end inside an attribute value is a single LF in every copy.
    EXPECT_NE(seen[0].find("comment=[depth test\non or off]"), std::string::npos);
}

TEST(XmlData, AttributesAgreeWithXmllint)
{
    XmlData xml;
    ASSERT_TRUE(loadText(xml, fixtureText()));
    const XmlNode root = xml.getRootElement();
    // nthChild counts children of any name, while XPath counts Template elements. The two agree
    // only while the fixture's first children are Template elements.
    const XmlNode water = nthChild(root, 2);
    const XmlNode sampler = root.getChild("Template").getChild("Samplers").getChild("Sampler");
    const struct {
        const char* xpath;
        const char* ours;
    } cases[] = {
        {"string(/Materials/Template[2]/@name)", water.getAttribute("name")},
        {"string(/Materials/Template[2]/@transparent)", water.getAttribute("transparent")},
        {"string(/Materials/Template[2]/Params/Param[8]/@default)",
         nthChild(water.getChild("Params"), 8).getAttribute("default")},
        {"string(/Materials/Template[1]/Samplers/Sampler[1]/@minFilter)", sampler.getAttribute("minFilter")},
        {"string(/Materials/Template[1]/Samplers/Sampler[1]/@texture)", sampler.getAttribute("texture")},
    };
    const std::string file = ZelkTest::dataPath("materials/materials.xml");
    for (const auto& c : cases) {
        std::string out;
        ASSERT_EQ(ZelkTest::runCommand(std::string("xmllint --xpath \"") + c.xpath + "\" '" + file + "'", &out), 0);
        // xmllint ends its output with newlines, which would break the comparison.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        ASSERT_NE(c.ours, nullptr) << c.xpath;
        EXPECT_EQ(out, c.ours) << c.xpath;
    }
}

TEST(XmlData, SignatureIsDetected)
{
    XmlData xml;
    // The three leading bytes are taken as a signature and dropped, so the attribute keeps its
    // multi-byte value byte for byte.
    ASSERT_TRUE(loadText(xml, "\xEF\xBB\xBF<r n='\xE6\x9D\x90'/>"));
    EXPECT_STREQ(xml.getRootElement().getAttribute("n"), "\xE6\x9D\x90");
}

namespace {

std::string repeat(const std::string& piece, size_t n)
{
    std::string out;
    // Reserving once avoids repeated growth for the 200000-piece inputs below.
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

size_t chainDepth(const XmlData& xml)
{
    size_t levels = 0;
    // Counts the root plus each first "a" child down the chain, so a chain of 256 elements gives
    // 256.
    for (XmlNode n = xml.getRootElement(); n; n = n.getChild("a"))
        ++levels;
    return levels;
}

} // namespace

// Nesting costs the parser stack and time by the square of the depth, so
// deep documents are refused before the parse.
TEST(XmlData, DeepOrHugeDocumentsAreRefusedBeforeTheParse)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    {
        XmlData xml;
        // The quoted '>' must not end the tag for the depth estimate. 256 levels is still
        // accepted.
        ASSERT_TRUE(loadText(xml, repeat("<a x='>'>", 256) + repeat("</a>", 256)));
        EXPECT_EQ(chainDepth(xml), 256u);
    }
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {repeat("<a>", 257) + repeat("</a>", 257), "failed to load xml:Error document nests too deeply."},
        {repeat("<a>", 200000) + repeat("</a>", 200000), "failed to load xml:Error document has too many elements."},
        {"<r>" + repeat("<a/>", 16384) + "</r>", "failed to load xml:Error document has too many elements."},
    };
    for (const auto& c : cases) {
        log.clear();
        XmlData xml;
        EXPECT_FALSE(loadText(xml, c.text));
        EXPECT_TRUE(log.has("zelkxmldata", 225, LOG_SEVERE, c.message)) << c.message;
    }
}

// A numeric reference swallows everything up to its ';' in this parser, so
// the end tags inside it never close anything: the document nests far
// deeper than the estimate before the parse sees. It still parses on a
// stack that fits, and the tree is freed without recursion.
TEST(XmlData, DocumentThatMisleadsTheEstimateStillParsesSafely)
{
    const size_t depth = 4000;
    XmlData xml;
    // Each piece opens one "a" whose end tag falls inside the reference. So the 4000 opens are
    // closed only by the trailing 4000 end tags.
    ASSERT_TRUE(loadText(xml, repeat("<a>&#x</a>x0;", depth) + repeat("</a>", depth)));
    EXPECT_EQ(chainDepth(xml), depth);
}

TEST(XmlData, TruncatedMultiByteTextNeverReadsPastTheBuffer)
{
    Platform::ScopedMessageBoxRecorder boxes;
    // Each input ends on a lead byte that expects more bytes after it. The load must fail rather
    // than read beyond the string.
    for (const char* tail : {"<?xml version='1.0' encoding='UTF-8'?><a>\xF0", "\xEF\xBB\xBF<a b='\xF0", "<a>\xE6"}) {
        XmlData xml;
        EXPECT_FALSE(loadText(xml, tail)) << tail;
    }
}
