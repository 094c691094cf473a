// The README's tables of result codes, exports and kernel services say what the public header's
// lists say, row for row and in the same order; the per-entry-point result tables name only
// result codes of the header; every version of the project it names is the build's.
#include <stdlib.h>
#include <regex>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "testkit/harness.h"

namespace {

struct Fact {
    std::string name;
    long number;
    bool operator==(const Fact& other) const { return name == other.name && number == other.number; }
};

std::ostream& operator<<(std::ostream& out, const Fact& fact) { return out << fact.name << " " << fact.number; }

#define RESULT_FACT(name, value, words) {#name, value},
#define EXPORT_FACT(name, ordinal, bytes) {#name, ordinal},
#define SERVICE_FACT(name, ordinal, bytes, result, parameters) {"kernel" #name, ordinal},
const std::vector<Fact> kResultCodes = {MPF_RESULT_CODES(RESULT_FACT)};
const std::vector<Fact> kExports = {MPF_EXPORTS(EXPORT_FACT)};
const std::vector<Fact> kServices = {MPF_KERNEL_SERVICES(SERVICE_FACT)};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" `");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" `") - first + 1);
}

// The cells of every row of the table whose heading row is heading (the separator row skipped),
// without their backquotes; empty when the README has no such table.
std::vector<std::vector<std::string>> tableRows(const std::string& readme, const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    size_t at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return rows;
    at = readme.find('\n', readme.find('\n', at + 1) + 1);  // past the heading and the separator
    while (at + 1 < readme.size() && readme[at + 1] == '|') {
        const size_t end = readme.find('\n', at + 1);
        const std::string line = readme.substr(at + 2, end - at - 2);
        std::vector<std::string> cells;
        for (size_t from = 0, bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
            cells.push_back(trimmed(line.substr(from, bar - from)));
        rows.push_back(cells);
        at = end;
    }
    return rows;
}

// name column, number column: an entry point's name is the part before its parameters.
std::vector<Fact> facts(const std::vector<std::vector<std::string>>& rows, size_t nameColumn, size_t numberColumn) {
    std::vector<Fact> found;
    for (const auto& cells : rows) {
        if (cells.size() <= std::max(nameColumn, numberColumn)) {
            found.push_back({"a row of too few cells", 0});
            continue;
        }
        const std::string name = cells[nameColumn].substr(0, cells[nameColumn].find('('));
        found.push_back({name, strtol(cells[numberColumn].c_str(), nullptr, 10)});
    }
    return found;
}

std::string readme() {
    const std::vector<uint8_t> bytes = readFile(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReadmeTables, ListWhatTheHeaderLists) {
    const std::string text = readme();
    ASSERT_FALSE(text.empty()) << "README.md is missing";
    struct Table {
        const char* heading;
        size_t nameColumn, numberColumn;
        const std::vector<Fact>& want;
    };
    const Table tables[] = {
        {"| value | name | meaning |", 1, 0, kResultCodes},
        {"| entry point | ordinal | does |", 0, 1, kExports},
        {"| ordinal | service | arguments → result |", 1, 0, kServices},
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.heading);
        EXPECT_EQ(facts(tableRows(text, table.heading), table.nameColumn, table.numberColumn), table.want);
    }
}

TEST(ReadmeTables, EntryPointResultsAreResultCodes) {
    const std::string text = readme();
    const std::string heading = "| value | when |";
    size_t tablesSeen = 0;
    for (size_t at = text.find("\n" + heading); at != std::string::npos; at = text.find("\n" + heading, at + 1)) {
        ++tablesSeen;
        for (const auto& cells : tableRows(text.substr(at), heading)) {
            if (cells.empty() || cells[0] == "anything else") continue;
            const long value = strtol(cells[0].c_str(), nullptr, 10);
            bool known = false;
            for (const Fact& code : kResultCodes) known = known || code.number == value;
            EXPECT_TRUE(known) << cells[0] << " is no result code of the header";
        }
    }
    EXPECT_EQ(tablesSeen, 2u) << "the results of fltLoad and of fltSave";
}

// `macpaint 1.0.0`, `(now 1.0.0)`, package names (`macpaint_1.0.0_i386.deb`,
// `MacPaintFilter-1.0.0-win32.zip`) and the metadata note's `"version":"1.0.0"`.
TEST(ReadmeTables, EveryVersionOfTheProjectIsTheBuildsVersion) {
    const std::string text = readme();
    const std::regex named(R"((macpaint |now |_|MacPaintFilter-|"version":")([0-9]+\.[0-9]+\.[0-9]+))");
    size_t seen = 0;
    for (std::sregex_iterator at(text.begin(), text.end(), named), end; at != end; ++at, ++seen)
        EXPECT_EQ((*at)[2].str(), MACPAINT_VERSION) << (*at)[0].str();
    EXPECT_GT(seen, 0u);
}

}  // namespace
