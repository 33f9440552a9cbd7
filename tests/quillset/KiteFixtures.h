// KiteFixtures.h - test support: a per-test temporary folder and the Kite
// fixture writer tools/kite_fixtures.py.
//
// How to use: TTempDir dir; dir.Path("cfgsystem.bin") gives a path in it;
// WriteFixture("system", path, R"({"unit": 3})") writes one file (the JSON
// holds the keyword arguments of the writer's function for that kind);
// TFixtureBatch collects several files and writes them with one run.
#ifndef TESTS_QUILLSET_KITEFIXTURES_H
#define TESTS_QUILLSET_KITEFIXTURES_H

#include <string>
#include <vector>

namespace kitetest {

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Root() const { return m_sRoot; }
    std::string Path(const std::string& name) const { return m_sRoot + "/" + name; }
    std::string SubDir(const std::string& name) const; // creates it

private:
    std::string m_sRoot;
};

// Runs the fixture writer; the test fails (ADD_FAILURE) when it does.
bool WriteFixture(const std::string& kind, const std::string& out, const std::string& json = "{}");

class TFixtureBatch {
public:
    void Add(const std::string& kind, const std::string& out, const std::string& json = "{}");
    bool Write(const TTempDir& dir);

private:
    std::vector<std::string> m_Items;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

} // namespace kitetest

#endif
