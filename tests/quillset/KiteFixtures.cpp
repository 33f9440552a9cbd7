/*
 * Prepares input files for reader tests by running a Python script as a child process and waiting
 * for it to end. A batch gathers its items as JSON text, joins them into one array inside the
 * test's temporary folder and hands that file to the script, which saves an interpreter start per
 * fixture. Failures are recorded in the running test and also returned as false, so a caller that
 * needs the files has to check the result.
 */
#include "KiteFixtures.h"

#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace kitetest {

namespace {

// A nonzero result from remove stops the nftw walk, so the rest of the folder then stays on disk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

bool RunWriter(const std::vector<std::string>& args)
{
    const char* py = std::getenv("CORVANE_PYTHON");
    // posix_spawn does not search PATH, so this has to be a path to the interpreter, not a bare
    // command name.
    const std::string python = py ? py : CORVANE_PYTHON;
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tools/kite_fixtures.py";
    std::vector<std::string> all{python, script};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << python;
        return false;
    }
    int status = 0;
    // A child ended by a signal counts as failed too.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "fixture writer failed for " << args[0] << " " << (args.size() > 1 ? args[1] : "");
        return false;
    }
    return true;
}

} // namespace

TTempDir::TTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillset-XXXXXX";
    if (::mkdtemp(&templ[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    m_sRoot = templ;
}

TTempDir::~TTempDir()
{
    // FTW_DEPTH visits contents before their folder, since remove needs an empty one; FTW_PHYS
    // removes links without following them.
    if (!m_sRoot.empty())
        ::nftw(m_sRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TTempDir::SubDir(const std::string& name) const
{
    const std::string p = Path(name);
    ::mkdir(p.c_str(), 0700);
    return p;
}

bool WriteFixture(const std::string& kind, const std::string& out, const std::string& json)
{
    return RunWriter({kind, out, json});
}

void TFixtureBatch::Add(const std::string& kind, const std::string& out, const std::string& json)
{
    std::ostringstream item;
    // Paths of the test folders hold no characters that JSON must escape.
    item << "{\"kind\": \"" << kind << "\", \"out\": \"" << out << "\", \"args\": " << json << "}";
    m_Items.push_back(item.str());
}

bool TFixtureBatch::Write(const TTempDir& dir)
{
    std::string batch = "[";
    for (size_t i = 0; i < m_Items.size(); ++i)
        batch += (i ? ",\n" : "") + m_Items[i];
    batch += "]";
    const std::string path = dir.Path("fixtures.json");
    WriteBytes(path, batch);
    const bool ok = RunWriter({"batch", path});
    ::remove(path.c_str());
    // Cleared even after a failure, so the batch can be filled again.
    m_Items.clear();
    return ok;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace kitetest
