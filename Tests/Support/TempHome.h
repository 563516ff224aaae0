#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing {

// A temporary HOME folder removed at destruction. Every path it hands out is checked to lie inside it,
// so a test can never reach the real home by a wrong join.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // `relative` joined under the home; fails the test (and throws) when the result escapes it.
    std::string file(std::string_view relative) const;
    // Writes a file (parents created) and returns its path.
    std::string write(std::string_view relative, std::string_view contents) const;
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // Fails the test unless `path` lies inside the home (lexically, after normalising "." and "..").
    void expectInside(const std::string& path) const;
    // A minimal environment for a child: HOME, PATH, USER and SHELL (given or "/bin/sh").
    std::map<std::string, std::string> environment(std::string_view shell = "/bin/sh") const;

private:
    std::string path_;
};

// The names in a folder, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace kestrune::testing
