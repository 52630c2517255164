// Workbooks that try to run code or reach out, files that are no
// workbook, and texts and numbers at every limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "office_fixture.h"
#include "office_test.h"
#include "sheetlink.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A flat spreadsheet whose Basic macro, bound to the load event, would
// write `marker`, and whose cells would fetch from `url` and through DDE.
std::string hostileWorkbook(const fs::path &marker, const std::string &url) {
    return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0"
  xmlns:ooo="http://openoffice.org/2004/office" xmlns:xlink="http://www.w3.org/1999/xlink"
  xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:scripts>
  <office:script script:language="ooo:Basic">
   <ooo:libraries>
    <ooo:library-embedded ooo:name="Standard">
     <ooo:module ooo:name="Module1">
      <ooo:source-code>Sub Main
  Open ")xml" +
           marker.string() + R"xml(" For Output As #1
  Print #1, "ran"
  Close #1
End Sub</ooo:source-code>
     </ooo:module>
    </ooo:library-embedded>
   </ooo:libraries>
  </office:script>
  <office:event-listeners>
   <script:event-listener script:language="ooo:script" script:event-name="dom:load"
     xlink:href="vnd.sun.star.script:Standard.Module1.Main?language=Basic&amp;location=document"/>
  </office:event-listeners>
 </office:scripts>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-row>
     <table:table-cell table:formula="of:=COM.MICROSOFT.WEBSERVICE(&quot;)xml" +
           url +
           R"xml(&quot;)" office:value-type="string"><text:p>cached</text:p></table:table-cell>
     <table:table-cell table:formula="of:=DDE(&quot;soffice&quot;;&quot;)xml" +
           url +
           R"xml(&quot;;&quot;A1&quot;)" office:value-type="string"><text:p>cached</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
)xml";
}

class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool connectedWithin(std::chrono::milliseconds wait) const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, int(wait.count())) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class HostileTest : public fixture::OfficeTest {
protected:
    void SetUp() override { ASSERT_EQ(ExcelInit(), 1); }
};

TEST_F(HostileTest, MacrosAndLinksInAWorkbookNeverRun) {
    Listener listener;
    const fs::path marker = folder.path() / "macro-ran";
    const fs::path workbook = folder.path() / "hostile.fods";
    std::ofstream(workbook) << hostileWorkbook(
        marker, "http://127.0.0.1:" + std::to_string(listener.port()) + "/");
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    // The office shows the cached value or its own refusal (Err:540,
    // external content disabled), and fetches nothing.
    ASSERT_NE(ExcelGetData(0, "A1"), nullptr);
    EXPECT_EQ(ExcelSetData(0, "C1", "C1", "edited"), 1);
    EXPECT_FALSE(listener.connectedWithin(1500ms));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(ExcelTerminate(), 1);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HostileTest, BrokenFilesAreRefusedAndTheOfficeGoesOn) {
    const std::string good = fixture::fileBytes(fixture::builtWorkbook());
    std::mt19937 random(12345);
    std::string noise(good.size(), '\0');
    for (char &byte : noise)
        byte = char(random());
    std::string flipped = good;
    for (size_t i = 512; i < flipped.size(); i += 97)
        flipped[i] = char(~flipped[i]);
    const std::pair<const char *, std::string> files[] = {
        {"truncated.xls", good.substr(0, good.size() / 3)},
        {"header-only.xls", good.substr(0, 512)},
        {"noise.xls", noise},
        {"flipped.xls", flipped},
        {"picture.xls", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\0')},
        {"zip.xlsx", std::string("PK\x03\x04", 4) + std::string(100, 'z')},
    };
    for (const auto &[name, bytes] : files) {
        const fs::path file = folder.path() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        const int32_t opened = ExcelOpenFile(file.c_str(), 0);
        if (opened == 1) {
            // What the office could still read of it opens, and is a workbook.
            EXPECT_NE(ExcelGetData(0, "A1"), nullptr) << name;
        }
        // The office survives, or the next ExcelInit replaces it.
        ASSERT_EQ(ExcelInit(), 1) << name;
    }
    const fs::path workbook = fixture::copyOfWorkbook(folder.path());
    EXPECT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", "still working"), 1);
}

TEST_F(HostileTest, HugeTextsAndRangesGetAClearAnswer) {
    const fs::path workbook = fixture::copyOfWorkbook(folder.path());
    ASSERT_EQ(ExcelOpenFile(workbook.c_str(), 0), 1);
    const std::string megabyte(1 << 20, 'm');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExcelSetData(0, "A1", "A1", megabyte.c_str()), 0);
    EXPECT_EQ(ExcelSetData(0, megabyte.c_str(), "A1", "x"), 0);
    EXPECT_EQ(ExcelGetData(0, megabyte.c_str()), nullptr);
    EXPECT_EQ(ExcelOpenFile(megabyte.c_str(), 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The whole sheet the format holds: refused by nothing, done in bounded time.
    EXPECT_EQ(ExcelSetBorder(0, "A1", "IV65536", 1), 1);
    EXPECT_EQ(ExcelSetColor(0, "IV65536", "A1", 1, 2, 3), 1);
    EXPECT_EQ(ExcelMergeCells(0, "A1", "IV65536", false), 1);
    EXPECT_EQ(ExcelSetCellSize(0, "A1", "IV65536", 255, 409), 1);
    EXPECT_STREQ(ExcelGetData(0, "IV65536"), "");
}

} // namespace
