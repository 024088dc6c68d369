// The resource script of the real build and the stand-in's table must agree.
#include "platform/winui/winui.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace Platform;

namespace {

std::string resourcePath(const std::string& name)
{
    // Resolved from the test data folder, two levels up into resources.
    return ZelkTest::dataPath("../../resources/" + name);
}

std::string readAll(const std::string& path)
{
    // A missing file records a failure but yields an empty string, so the test goes on and fails
    // on content.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The #define lines of resource.h, plus the two system ids.
std::map<std::string, int> readIds()
{
    // Seeded with the two system ids because the script can use them without any #define in
    // resource.h.
    std::map<std::string, int> ids{{"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}};
    std::istringstream in(readAll(resourcePath("resource.h")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive, name, value;
        // Only lines of at least three words starting with "#define" count; a two-word define such
        // as an include guard is skipped.
        if (!(words >> directive >> name >> value) || directive != "#define")
            continue;
        // "(1001)" becomes "1001". The size test leaves "()" as it is.
        if (value.size() > 2 && value.front() == '(' && value.back() == ')')
            value = value.substr(1, value.size() - 2);
        // A later #define of the same name replaces the earlier value.
        ids[name] = std::stoi(value);
    }
    return ids;
}

struct Token {
    enum Kind { Word, Number, String, Punct } kind;
    std::string text;
    // The source line lets the parser find where a statement ends, since the script's styles are
    // not otherwise terminated.
    int line;
};

// Resource-script tokens: words, numbers, "strings" ("" is a quote), and
// one-character punctuation. Comments and preprocessor lines are skipped.
std::vector<Token> tokenize(const std::string& src)
{
    std::vector<Token> out;
    size_t i = 0;
    // Blanks do not reset lineStart, so an indented '#' still starts a skipped preprocessor line,
    // while a '#' after a token on the same line does not.
    bool lineStart = true;
    int line = 1;
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            lineStart = true;
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#' && lineStart) {
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (c == '"') {
            std::string text;
            ++i;
            while (i < src.size()) {
                // A doubled quote inside a string yields one quote, so "a ""b""" reads as a "b". A
                // string with no closing quote runs to the end of the input.
                if (src[i] == '"' && i + 1 < src.size() && src[i + 1] == '"') {
                    text += '"';
                    i += 2;
                } else if (src[i] == '"') {
                    ++i;
                    break;
                } else {
                    text += src[i++];
                }
            }
            out.push_back({Token::String, text, line});
            lineStart = false;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
                ++j;
            out.push_back({Token::Word, src.substr(i, j - i), line});
            i = j;
            lineStart = false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            // Letters after the leading digit stay in the token, so 0x3F stays whole; value() then
            // parses it with base 0.
            while (j < src.size() && std::isalnum(static_cast<unsigned char>(src[j])))
                ++j;
            out.push_back({Token::Number, src.substr(i, j - i), line});
            i = j;
            lineStart = false;
        } else {
            // Everything else is a single-character token, including ',', '|' and '-'; value()
            // joins a '-' to the number that follows.
            out.push_back({Token::Punct, std::string(1, c), line});
            ++i;
            lineStart = false;
        }
    }
    return out;
}

// Holds one control in the form that describe prints for both sides; sorted is only set for combo
// boxes.
struct RcControl {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, width, height;
    bool sorted;
};

struct RcDialog {
    int id = 0;
    std::string caption, fontName;
    int width = 0, height = 0, fontSize = 0;
    std::vector<RcControl> controls;
};

struct RcFile {
    std::vector<RcDialog> dialogs;
    // Keyed by id, so the map equality test ignores the order of the script's entries.
    std::map<int, std::string> strings;
};

// Walks the token vector with the one cursor m_pos. A malformed script is reported through gtest
// failures instead of exceptions, and parsing carries on afterwards.
class RcParser {
public:
    RcParser(std::vector<Token> tokens, std::map<std::string, int> ids) : m_t(std::move(tokens)), m_ids(std::move(ids))
    {
    }

    // A dialog is recognised by a two-token lookahead, an id followed by DIALOGEX. Inside
    // STRINGTABLE each entry is an id and a string, and the final step skips the END.
    RcFile parse()
    {
        RcFile file;
        while (m_pos < m_t.size()) {
            if (isWord("STRINGTABLE")) {
                ++m_pos;
                expectWord("BEGIN");
                while (more("END")) {
                    const int id = value();
                    file.strings[id] = string();
                }
                ++m_pos;
            } else if (m_pos + 1 < m_t.size() && m_t[m_pos + 1].text == "DIALOGEX") {
                file.dialogs.push_back(dialog());
            } else {
                ++m_pos; // LANGUAGE and the like
            }
        }
        return file;
    }

private:
    bool isWord(const char* w) const { return m_pos < m_t.size() && m_t[m_pos].text == w; }
    // False at `w` and, with a failure, at the end of the script.
    bool more(const char* w)
    {
        if (m_pos >= m_t.size()) {
            ADD_FAILURE() << "missing " << w;
            return false;
        }
        return !isWord(w);
    }
    // Advances even on a mismatch, so one unexpected word costs one failure instead of stalling
    // the parse.
    void expectWord(const char* w)
    {
        EXPECT_TRUE(isWord(w)) << "expected " << w << " at token " << m_pos;
        ++m_pos;
    }
    void comma()
    {
        // A missing comma is reported without consuming anything, so the next value is still read
        // from the right token.
        if (m_pos < m_t.size() && m_t[m_pos].text == ",")
            ++m_pos;
        else
            ADD_FAILURE() << "expected ',' at token " << m_pos;
    }
    const Token& next()
    {
        // Past the end, callers get a shared empty Punct token and can read its kind and text
        // without bounds checks.
        static const Token end{Token::Punct, "", 0};
        return m_pos < m_t.size() ? m_t[m_pos++] : end;
    }
    // An optional '-' comes first, then a number or a name from m_ids. stoi with base 0 reads
    // "0x10" as 16 and "010" as 8. An unknown name records a failure and counts as 0.
    int value()
    {
        bool negative = false;
        if (m_pos < m_t.size() && m_t[m_pos].text == "-") {
            negative = true;
            ++m_pos;
        }
        const Token& t = next();
        int v = 0;
        if (t.kind == Token::Number) {
            v = std::stoi(t.text, nullptr, 0);
        } else if (m_ids.count(t.text) != 0) {
            v = m_ids.at(t.text);
        } else {
            ADD_FAILURE() << "unknown id " << t.text;
        }
        return negative ? -v : v;
    }
    std::string string()
    {
        const Token& t = next();
        // On a wrong token kind the failure is recorded but the token's text is still returned.
        EXPECT_EQ(t.kind, Token::String) << t.text;
        return t.text;
    }
    // Style words joined by '|', up to the next ',' or the end of the statement's line.
    std::vector<std::string> styles(int line)
    {
        std::vector<std::string> out;
        while (m_pos < m_t.size() && m_t[m_pos].line == line && m_t[m_pos].text != ",") {
            if (m_t[m_pos].text != "|")
                out.push_back(m_t[m_pos].text);
            ++m_pos;
        }
        return out;
    }
    static bool has(const std::vector<std::string>& list, const char* word)
    {
        return std::find(list.begin(), list.end(), word) != list.end();
    }
    // The four values come in script order: x, y, width, height.
    void rect(RcControl& c)
    {
        c.x = value();
        comma();
        c.y = value();
        comma();
        c.width = value();
        comma();
        c.height = value();
    }

    // For "106 DIALOGEX 0, 0, 300, 200" the id becomes 106, the first two values are read and
    // dropped, and width and height become 300 and 200. Up to BEGIN, CAPTION and FONT are read and
    // every other token (STYLE and the like) is skipped one at a time.
    RcDialog dialog()
    {
        RcDialog d;
        d.id = value();
        expectWord("DIALOGEX");
        value();
        comma();
        value();
        comma();
        d.width = value();
        comma();
        d.height = value();
        while (more("BEGIN")) {
            if (isWord("CAPTION")) {
                ++m_pos;
                d.caption = string();
            } else if (isWord("FONT")) {
                ++m_pos;
                d.fontSize = value();
                comma();
                d.fontName = string();
            } else {
                ++m_pos;
            }
        }
        ++m_pos;
        while (more("END"))
            d.controls.push_back(control());
        ++m_pos;
        return d;
    }

    // COMBOBOX and EDITTEXT carry no text: they have an id, a rectangle and optional styles. Every
    // other statement starts with text and an id. CONTROL also has a window class and styles
    // before its rectangle.
    RcControl control()
    {
        RcControl c{};
        const int line = m_t[m_pos].line;
        const std::string statement = next().text;
        if (statement == "COMBOBOX" || statement == "EDITTEXT") {
            c.id = value();
            comma();
            rect(c);
            std::vector<std::string> style;
            if (m_pos < m_t.size() && m_t[m_pos].text == ",") {
                ++m_pos;
                // For a line like "COMBOBOX 1, 2, 3, 4, 5, CBS_DROPDOWN | CBS_SORT" the style list
                // is {CBS_DROPDOWN, CBS_SORT}, so sorted is true.
                style = styles(line);
            }
            if (statement == "COMBOBOX") {
                EXPECT_TRUE(has(style, "CBS_DROPDOWN")) << c.id;
                c.kind = ControlKind::ComboBox;
                c.sorted = has(style, "CBS_SORT");
            } else {
                c.kind = ControlKind::Edit;
            }
            return c;
        }
        c.text = string();
        comma();
        c.id = value();
        comma();
        if (statement == "CONTROL") {
            const std::string windowClass = string();
            comma();
            // styles stops at the comma before the rectangle, and the comma() after it consumes
            // that comma.
            const std::vector<std::string> style = styles(line);
            comma();
            EXPECT_EQ(windowClass, "Button") << c.id;
            EXPECT_TRUE(has(style, "BS_AUTOCHECKBOX")) << c.id;
            c.kind = ControlKind::AutoCheckBox;
        } else if (statement == "DEFPUSHBUTTON") {
            c.kind = ControlKind::DefPushButton;
        } else if (statement == "PUSHBUTTON") {
            c.kind = ControlKind::PushButton;
        } else if (statement == "LTEXT") {
            c.kind = ControlKind::Label;
        } else if (statement == "GROUPBOX") {
            c.kind = ControlKind::GroupBox;
        } else {
            ADD_FAILURE() << "unexpected statement " << statement;
        }
        rect(c);
        if (m_pos < m_t.size() && m_t[m_pos].text == ",") {
            ++m_pos;
            // These trailing styles are read only to move past them; they are not compared.
            styles(line);
        }
        // Any token left on the statement's line means the control was read with the wrong shape.
        EXPECT_TRUE(m_pos >= m_t.size() || m_t[m_pos].line != line) << "trailing text on line " << line;
        return c;
    }

    std::vector<Token> m_t;
    std::map<std::string, int> m_ids;
    size_t m_pos = 0;
};

RcFile readResourceScript()
{
    // Reads the script and resource.h fresh on each call; resource.h supplies the names that
    // value() resolves.
    return RcParser(tokenize(readAll(resourcePath("VellPlugin.rc"))), readIds()).parse();
}

// One line per control, so a mismatch shows both whole controls side by side. The kind is printed
// as its integer value.
std::string describe(const RcControl& c)
{
    std::ostringstream s;
    s << c.id << " kind " << static_cast<int>(c.kind) << " \"" << c.text << "\" " << c.x << "," << c.y << ","
      << c.width << "," << c.height << (c.sorted ? " sorted" : "");
    return s.str();
}

RcControl fromTable(const ControlTemplate& t)
{
    // The UTF-16 table text is converted so both sides compare in UTF-8.
    return {t.id, t.kind, utf16ToUtf8(t.text), t.x, t.y, t.width, t.height, t.sorted};
}

} // namespace

TEST(ResourceScript, DialogsMatchTheTable)
{
    const RcFile rc = readResourceScript();
    // Equal counts plus finding each script dialog by id tie the two lists together.
    ASSERT_EQ(rc.dialogs.size(), std::size(kDialogTemplates));
    for (const RcDialog& d : rc.dialogs) {
        const DialogTemplate* t = findDialogTemplate(d.id);
        ASSERT_NE(t, nullptr) << "dialog " << d.id << " of the script is not in the table";
        EXPECT_EQ(d.caption, utf16ToUtf8(t->caption));
        EXPECT_EQ(d.width, t->width);
        EXPECT_EQ(d.height, t->height);
        EXPECT_EQ(d.fontName, utf16ToUtf8(t->fontName));
        EXPECT_EQ(d.fontSize, t->fontSize);
        // Same controls in the same order: the order is the tab order.
        std::vector<std::string> script, table;
        for (const RcControl& c : d.controls)
            script.push_back(describe(c));
        for (const ControlTemplate& c : t->controls)
            table.push_back(describe(fromTable(c)));
        // The element loop stops at the shorter list, so a count mismatch is reported here and not
        // by reading past an end.
        EXPECT_EQ(script.size(), table.size());
        for (size_t i = 0; i < std::min(script.size(), table.size()); ++i)
            EXPECT_EQ(script[i], table[i]) << "control " << i << " (script, table)";
    }
}

TEST(ResourceScript, StringTableMatchesTheTable)
{
    const RcFile rc = readResourceScript();
    std::map<int, std::string> table;
    for (const StringTableEntry& e : kStringTable)
        table[static_cast<int>(e.id)] = utf16ToUtf8(e.text);
    // Map equality needs the same ids with the same texts. The two category and class-name ids
    // must also be missing from the script, matching LoadStringW's 0 for them.
    EXPECT_EQ(rc.strings, table);
    EXPECT_EQ(rc.strings.count(IDS_CATEGORY), 0u);
    EXPECT_EQ(rc.strings.count(IDS_CLASS_NAME), 0u);
}

TEST(ResourceScript, TheOptionsDialogHasEveryControlTheExporterUses)
{
    const DialogTemplate* t = findDialogTemplate(106);
    ASSERT_NE(t, nullptr);
    // A count of 0 means a control is missing and 2 means its id is duplicated; each id must
    // appear exactly once.
    for (int id = 1001; id <= 1014; ++id) {
        int found = 0;
        for (const ControlTemplate& c : t->controls)
            found += c.id == id;
        EXPECT_EQ(found, 1) << id;
    }
}
