// Writes the font the 3D text component reads: a copy of a free TrueType font
// from the system's font package, checked to be a TrueType file first. The
// copy is written whole (temporary file, then a rename).
//
//   make_font <output.ttf> [source.ttf]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

constexpr const char* kDefaultSource = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// Enough for any single font; a larger file is not the font we expect.
constexpr std::uintmax_t kMaxSize = 64u << 20;

bool isTrueType(const std::string& bytes)
{
    if (bytes.size() < 12)
        return false;
    const auto tag = bytes.substr(0, 4);
    return tag == std::string("\x00\x01\x00\x00", 4) || tag == "true";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_font <output.ttf> [source.ttf]\n");
        return 2;
    }
    const std::filesystem::path output = argv[1];
    const std::filesystem::path source = argc == 3 ? argv[2] : kDefaultSource;

    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    if (error || size > kMaxSize) {
        std::fprintf(stderr, "make_font: cannot use %s (install fonts-dejavu-core)\n", source.c_str());
        return 1;
    }
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "make_font: cannot read %s\n", source.c_str());
        return 1;
    }
    if (!isTrueType(bytes)) {
        std::fprintf(stderr, "make_font: %s is not a TrueType font\n", source.c_str());
        return 1;
    }

    if (output.has_parent_path())
        std::filesystem::create_directories(output.parent_path(), error);
    const std::filesystem::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.good()) {
            std::fprintf(stderr, "make_font: cannot write %s\n", temporary.c_str());
            std::filesystem::remove(temporary, error);
            return 1;
        }
    }
    std::filesystem::rename(temporary, output, error);
    if (error) {
        std::fprintf(stderr, "make_font: cannot write %s: %s\n", output.c_str(), error.message().c_str());
        std::filesystem::remove(temporary, error);
        return 1;
    }
    return 0;
}
