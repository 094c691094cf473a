// Makes the manual page, `macpaint_manual SOURCE PAGE`: the page as written (docs/macpaint.1.in,
// its version and date filled in) with the OPTIONS section's marker line replaced by the options
// from the command's table. The build runs it; a build for another system (Windows) makes no
// manual page.
#include <stdio.h>
#include <fstream>
#include <sstream>
#include <string>
#include "options.h"

namespace {

const std::string kMarker = ".\\\" OPTIONS: the build lists the options here, from the command's option table\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: macpaint_manual SOURCE PAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    std::string page = source.str();
    const size_t at = page.find(kMarker);
    if (!in || at == std::string::npos) {
        fprintf(stderr, "macpaint_manual: %s: no line '%s'\n", argv[1], kMarker.substr(0, kMarker.size() - 1).c_str());
        return 1;
    }
    page.replace(at, kMarker.size(), manualOptions());
    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        fprintf(stderr, "macpaint_manual: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
