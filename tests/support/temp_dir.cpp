/*
 * Makes a uniquely named folder with mkdtemp and removes it, with everything inside, on
 * destruction, ignoring errors. write and read work on paths relative to it. ScopedAssetsBase
 * saves the data base path in its constructor and puts it back in its destructor, so nested scopes
 * restore in reverse order.
 */
#include "support/temp_dir.h"

#include "engine/data.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "demotool-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
    // std::string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern + "/";
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string TempDir::write(std::string_view relativePath, std::string_view contents) const
{
    fs::path full = fs::path(m_path) / relativePath;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), std::streamsize(contents.size()));
    return full.string();
}

std::string TempDir::read(std::string_view relativePath) const
{
    std::ifstream in(fs::path(m_path) / relativePath, std::ios::binary);
    std::ostringstream text;
    // When the file cannot be opened nothing is copied, so the answer is empty.
    text << in.rdbuf();
    return text.str();
}

ScopedAssetsBase::ScopedAssetsBase(const std::string& base) : m_previous(dataGetBasePath())
{
    dataSetBasePath(base);
}

ScopedAssetsBase::~ScopedAssetsBase()
{
    dataSetBasePath(m_previous);
}
