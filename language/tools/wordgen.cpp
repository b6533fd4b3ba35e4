// wordgen: turns a language's text table (<Name>.tsv) into the C++ source of its language library.
//
//   wordgen <table.tsv> <output.cpp>
//   wordgen --probe <prefix> <output.cpp>     (also --probe=<prefix>)
//
// A table has one line per entry, in order, with three tab-separated columns: entry number, role, text. The text
// knows the escapes \n, \t and \\. A first line starting with '#' is a header comment. Any fault in the table
// fails the build with the file and line named, so a broken translation never ships as a half-filled library.
//
// The probe mode writes a table whose entry k reads "<prefix>k": tests use it to see which entry a window shows.

#include "language/WordingTable.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qk::wordgen {

// Checks a language table strictly and prints it as C++ source. main hands the arguments to run,
// which picks one of two producers: generateFromTable reads the file and has a TableParser check
// and unescape it, while generateProbe makes up its texts. Both end in librarySource and
// writeFile, so the two modes emit source of the same shape. Inside the parser an empty optional
// means success; a fault comes back with its line number and ends the run with a message on stderr
// and status 1.
constexpr int kCount = QK_WORDING_COUNT;

struct ParseError {
    int line;
    std::string message;
};

// The size of m_texts doubles as the number of the next expected entry, so a text may be appended
// only once its line has passed every check. The texts accumulate, so one parser serves one table.
class TableParser {
public:
    std::optional<ParseError> parse(const std::string& content);
    const std::vector<std::string>& texts() const { return m_texts; }

private:
    std::optional<ParseError> parseLine(std::string_view line, int lineNumber);
    std::optional<std::string> checkNumber(std::string_view field) const;
    static std::optional<std::string> unescape(std::string_view text, std::string& out);

    std::vector<std::string> m_texts;
};

// Number of continuation bytes after a lead byte, or -1 for a byte that cannot start a character.
int continuationCount(unsigned char lead) {
    if (lead < 0x80)
        return 0;
    if ((lead >> 5) == 0x6)
        return 1;
    if ((lead >> 4) == 0xE)
        return 2;
    if ((lead >> 3) == 0x1E)
        return 3;
    return -1;
}

// Overlong forms and surrogates are refused too: the program decodes the texts strictly.
bool isValidUtf8(std::string_view s) {
    static const unsigned kSmallest[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const int extra = continuationCount(lead);
        // A negative count must be tested first, because the cast would turn -1 into a huge
        // number. The size test asks for extra + 1 bytes from i on; without it the loop below
        // would read past the end of a cut-off character.
        if (extra < 0 || s.size() - i <= static_cast<size_t>(extra))
            return false;
        // The shifted mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one,
        // two or three continuation bytes. For E2 82 AC it keeps 2; the loop then makes 130 and
        // 8364, which is 0x20AC.
        unsigned cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Each length has a smallest code point it may encode. C0 80 decodes to 0, which is below
        // 0x80, so it is refused.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The views point into content, which must outlive them. A final newline adds no empty line, but a
// blank line in the middle yields an empty view that later fails the column check. One trailing \r
// is dropped, so tables with Windows line ends parse the same.
std::vector<std::string_view> splitLines(const std::string& content) {
    std::vector<std::string_view> lines;
    std::string_view rest(content);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return lines;
}

std::optional<ParseError> TableParser::parse(const std::string& content) {
    const auto lines = splitLines(content);
    int lineNumber = 0;
    for (std::string_view line : lines) {
        ++lineNumber;
        // Header lines are counted too, so reported numbers match what an editor shows. From the
        // second line on, a leading '#' gets no special treatment and fails as an entry.
        if (lineNumber == 1 && !line.empty() && line.front() == '#')
            continue;
        if (auto error = parseLine(line, lineNumber))
            return error;
    }
    // checkNumber lets no entry past kCount - 1, so the table can only be too short here. The size
    // is then also the number of the first missing entry.
    if (static_cast<int>(m_texts.size()) != kCount)
        return ParseError{lineNumber + 1, "table ends after " + std::to_string(m_texts.size()) + " entries; entry " +
                                              std::to_string(m_texts.size()) + " is missing (expected " +
                                              std::to_string(kCount) + ")"};
    return std::nullopt;
}

std::optional<ParseError> TableParser::parseLine(std::string_view line, int lineNumber) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    // start sits just past the last tab found. The piece after the final tab is pushed below the
    // loop, so neighbouring tabs give empty fields and a line without tabs gives one field.
    for (size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    if (fields.size() != 3)
        return ParseError{lineNumber, "expected 3 tab-separated columns (entry, role, text), found " +
                                          std::to_string(fields.size())};
    if (auto problem = checkNumber(fields[0]))
        return ParseError{lineNumber, *problem};
    // The role must be filled in, but it goes no further: only the text is stored.
    if (fields[1].find_first_not_of(' ') == std::string_view::npos)
        return ParseError{lineNumber, "the role column is empty"};
    std::string text;
    if (auto problem = unescape(fields[2], text))
        return ParseError{lineNumber, *problem};
    if (!isValidUtf8(text))
        return ParseError{lineNumber, "the text is not valid UTF-8"};
    m_texts.push_back(std::move(text));
    return std::nullopt;
}

std::optional<std::string> TableParser::checkNumber(std::string_view field) const {
    // The limit of three digits keeps std::stoi from overflowing, and the digit test keeps it from
    // throwing. Leading zeros pass, so "007" is entry 7.
    if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != std::string_view::npos)
        return "'" + std::string(field) + "' is not an entry number";
    const int number = std::stoi(std::string(field));
    const int expected = static_cast<int>(m_texts.size());
    if (number >= kCount)
        return "entry " + std::to_string(number) + " is out of range (0 to " + std::to_string(kCount - 1) + ")";
    // After entries 0 to 4 the expected number is 5: a 4 is reported as duplicated or out of
    // order, and a 7 as entry 5 missing.
    if (number < expected)
        return "entry " + std::to_string(number) + " is duplicated or out of order (expected " +
               std::to_string(expected) + ")";
    if (number > expected)
        return "entry " + std::to_string(expected) + " is missing (found " + std::to_string(number) + ")";
    return std::nullopt;
}

std::optional<std::string> TableParser::unescape(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A tab cannot arrive here, since parseLine has already split the line at each one. A \r
        // inside the line can, and is refused.
        if (static_cast<unsigned char>(c) < 0x20)
            return std::string("the text holds a raw control character; write \\n or \\t");
        if (c != '\\') {
            out += c;
            continue;
        }
        // This step moves i onto the character after the backslash, and the loop's own step then
        // passes it. The size test must come before text[i] is read.
        if (++i == text.size())
            return std::string("the text ends with a lone backslash; write \\\\");
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::string("unknown escape \\") + text[i] + " (known: \\n, \\t, \\\\)";
        }
    }
    return std::nullopt;
}

// Every byte outside printable ASCII becomes a three-digit octal escape, which cannot swallow the next character.
std::string cppLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Room for the backslash, three digits and the terminating null. The unsigned byte
            // keeps the value within 255, so 0xE9 prints as \351; a signed char could print many
            // more digits.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The braces follow the member order of WordingTable, count first. Callers must pass exactly
// kCount texts: with fewer, the remaining pointers would be null, which the table's contract
// forbids. extern "C" and the default visibility keep loadWordings findable by its plain name,
// even in a library built with hidden symbols.
std::string librarySource(const std::vector<std::string>& texts, const std::string& origin) {
    std::ostringstream src;
    src << "// Generated by wordgen from " << origin << "; edit the table, not this file.\n"
        << "#include \"language/WordingTable.h\"\n\n"
        << "namespace {\n"
        << "const WordingTable kTable = {QK_WORDING_COUNT, {\n";
    for (size_t k = 0; k < texts.size(); ++k)
        src << "    /* " << k << " */ " << cppLiteral(texts[k]) << ",\n";
    src << "}};\n"
        << "} // namespace\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) const WordingTable* loadWordings(void) {\n"
        << "    return &kTable;\n"
        << "}\n";
    return src.str();
}

// Written beside the target and renamed over it, so a failed run never leaves a half-written source behind.
bool writeFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        // A failed open or write leaves the stream in a failed state, so this one test covers them
        // all. The inner block closes the file before it is renamed.
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Binary mode hands over the bytes unchanged. An empty file gives an empty string rather than
// nullopt, so the parser reports it as a table without entries.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int fail(const std::string& message) {
    std::fprintf(stderr, "wordgen: %s\n", message.c_str());
    return 1;
}

int generateFromTable(const std::string& input, const std::string& output) {
    const auto content = readFile(input);
    if (!content)
        return fail("cannot read " + input);
    TableParser parser;
    if (auto error = parser.parse(*content)) {
        // The file:line: error: form is the one compilers use, so build tools can lead to the
        // faulty table line.
        std::fprintf(stderr, "%s:%d: error: %s\n", input.c_str(), error->line, error->message.c_str());
        return 1;
    }
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name. Leaving out the folder makes the output independent of where the table lies.
    const std::string name = input.substr(input.find_last_of('/') + 1);
    return writeFile(output, librarySource(parser.texts(), name)) ? 0 : fail("cannot write " + output);
}

int generateProbe(const std::string& prefix, const std::string& output) {
    std::vector<std::string> texts;
    // With the prefix "W", entry 12 reads "W12".
    for (int k = 0; k < kCount; ++k)
        texts.push_back(prefix + std::to_string(k));
    return writeFile(output, librarySource(texts, "probe prefix '" + prefix + "'")) ? 0
                                                                                    : fail("cannot write " + output);
}

int run(const std::vector<std::string>& args) {
    const std::string probeOption = "--probe=";
    if (args.size() == 3 && args[0] == "--probe")
        return generateProbe(args[1], args[2]);
    if (args.size() == 2 && args[0].compare(0, probeOption.size(), probeOption) == 0)
        return generateProbe(args[0].substr(probeOption.size()), args[1]);
    // A first argument that begins with "--" is not taken for a table name, so a mistyped option
    // ends in the usage message.
    if (args.size() == 2 && args[0].compare(0, 2, "--") != 0)
        return generateFromTable(args[0], args[1]);
    return fail("usage: wordgen <table.tsv> <output.cpp> | wordgen --probe <prefix> <output.cpp>");
}

} // namespace qk::wordgen

int main(int argc, char** argv) {
    return qk::wordgen::run(std::vector<std::string>(argv + 1, argv + argc));
}
