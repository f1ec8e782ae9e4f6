#pragma once
// A fresh folder under the system temporary folder, removed with its contents
// when the test ends.

#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with "/" so it can serve as an assets base folder.
    const std::string& path() const { return m_path; }
    // Writes a file (creating its folders) under the folder; answers its full path.
    std::string write(std::string_view relativePath, std::string_view contents) const;
    std::string read(std::string_view relativePath) const;

private:
    std::string m_path;
};

// Makes the temporary folder the assets base folder for one test and restores
// the previous base afterwards.
class ScopedAssetsBase {
public:
    explicit ScopedAssetsBase(const std::string& base);
    ~ScopedAssetsBase();

private:
    std::string m_previous;
};
