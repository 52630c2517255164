// What the saves by records tests share: a folder the library keeps its
// data and its log in, workbooks the office makes, and questions to xlrd
// about a saved workbook, clause by clause.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "office_fixture.h"
#include "sheetlink.h"

#ifndef MAKE_WORKBOOK_SCRIPT
#error "MAKE_WORKBOOK_SCRIPT must name make_workbook.py"
#endif

namespace fixture {

// While it lives, the library keeps its data in a fresh folder and logs
// into a file there; the library is ended when it goes.
class LoggedSaves {
public:
    LoggedSaves() {
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        ::setenv("SHEETLINK_LOG", log_.c_str(), 1);
    }
    ~LoggedSaves() {
        ExcelTerminate();
        ::unsetenv("SHEETLINK_LOG");
        ::unsetenv("SHEETLINK_CALL_TIMEOUT");
    }
    LoggedSaves(const LoggedSaves &) = delete;
    LoggedSaves &operator=(const LoggedSaves &) = delete;

    const std::filesystem::path &folder() const { return folder_.path(); }
    const std::filesystem::path &log() const { return log_; }
    std::string logged() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // `original` copied to `book`, its owner's alone, and opened for editing.
    bool openCopy(const std::filesystem::path &original, const std::filesystem::path &book) const {
        std::filesystem::copy_file(original, book);
        std::filesystem::permissions(book, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        return ExcelOpenFile(book.c_str(), 0) == 1;
    }
    // Whether `holds` (see failingClauses) holds of `saved`, naming the
    // clauses that fail and the log where not.
    testing::AssertionResult readsBack(const std::string &reader, const std::string &holds,
                                       const std::filesystem::path &saved,
                                       const std::filesystem::path &original) const;

private:
    TemporaryFolder folder_;
    std::filesystem::path log_ = folder_.path() / "sheetlink.log";
};

// make_workbook.py's workbook of `kind` (laid out by `layout`, for the kinds
// that take one), made at `path` by the office the library runs.
inline bool madeByTheOffice(const std::string &kind, const std::filesystem::path &path,
                            const std::string &layout = "") {
    std::vector<std::string> argv{"/usr/bin/python3", MAKE_WORKBOOK_SCRIPT,
                                  officeFiles(officeChildren().at(0)).pipeName, kind,
                                  path.string()};
    if (!layout.empty())
        argv.push_back(layout);
    return runAndCapture(argv) == std::vector<std::string>{"made"};
}

// `holds`, Python clauses joined by " and ", each evaluated after `reader`
// with sys.argv[1:4] the saved workbook, the original and the log: "True",
// or "False: " and the clauses that fail, so that a failure names them.
inline std::vector<std::string> failingClauses(const std::string &reader, const std::string &holds,
                                               const std::filesystem::path &saved,
                                               const std::filesystem::path &original,
                                               const std::filesystem::path &log) {
    std::ofstream(log, std::ios::app).flush(); // there when nothing was written
    const std::string script = reader +
                               "failed = [x for x in sys.argv[4].split(' and ') if not eval(x)]\n"
                               "print('True' if not failed else 'False: ' + ' | '.join(failed))";
    return runAndCapture(
        {"/usr/bin/python3", "-c", script, saved.string(), original.string(), log.string(), holds});
}

inline testing::AssertionResult
LoggedSaves::readsBack(const std::string &reader, const std::string &holds,
                       const std::filesystem::path &saved,
                       const std::filesystem::path &original) const {
    const auto failing = failingClauses(reader, holds, saved, original, log_);
    if (failing == std::vector<std::string>{"True"})
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(failing) << "\n"
                                       << holds << "\nlog:\n"
                                       << logged();
}

} // namespace fixture
