// The real window on the real library and office, driven by clicks, with
// the Test.xls beside this executable.
#include <QtTest>

#include <filesystem>

#include "BoxWatcher.h"
#include "Controls.h"
#include "Unit1.h"
#include "office_fixture.h"

namespace fs = std::filesystem;

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        workbook = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "Test.xls";
        fs::copy_file(workbook.parent_path().parent_path() / "Test.xls", workbook,
                      fs::copy_options::overwrite_existing);
    }

    void operatorFillsReadsAndSaves() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *log = Find<QListWidget>(&form, "ListBox1");
        auto *pages = Find<QTabWidget>(&form, "PageControl1");

        QTest::mouseClick(Find<QPushButton>(&form, "BitBtn1"), Qt::LeftButton);
        QCOMPARE(log->item(0)->text(), QStringLiteral(u"DLL에서 Com 객체 사용을 허가했습니다."));
        QTest::mouseClick(Find<QPushButton>(&form, "BitBtn2"), Qt::LeftButton);
        QCOMPARE(log->item(0)->text(), QStringLiteral(u"파일을 열었습니다"));

        pages->setCurrentWidget(Find(&form, "TabSheet2"));
        Find<QLineEdit>(&form, "Edit2")->setText("B2");
        Find<QLineEdit>(&form, "Edit3")->setText(QStringLiteral(u"한글"));
        QTest::mouseClick(Find<QPushButton>(&form, "Button1"), Qt::LeftButton);
        QCOMPARE(log->item(0)->text(), QStringLiteral(u"데이터를 변경했습니다."));

        pages->setCurrentWidget(Find(&form, "TabSheet3"));
        Find<QLineEdit>(&form, "Edit4")->setText("B2");
        QTest::mouseClick(Find<QPushButton>(&form, "Button2"), Qt::LeftButton);
        QCOMPARE(Find<QLineEdit>(&form, "Edit5")->text(), QStringLiteral(u"한글"));

        pages->setCurrentWidget(Find(&form, "TabSheet4"));
        Find<QLineEdit>(&form, "Edit8")->setText("5O"); // a letter O, not a zero
        {
            BoxWatcher boxes;
            QTest::mouseClick(Find<QPushButton>(&form, "Button3"), Qt::LeftButton);
            QTRY_COMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].text, QString("'5O' is not a valid integer value."));
        }
        QCOMPARE(log->count(), 3);

        QTest::mouseClick(Find<QPushButton>(&form, "BitBtn5"), Qt::LeftButton);
        QCOMPARE(log->item(0)->text(), QStringLiteral(u"DLL에서 Com 객체 사용을 중지했습니다."));
        QVERIFY(fixture::officeChildren().empty());
        QCOMPARE(fixture::readXls(workbook, "text 0 A1"), std::string("text 한글"));
        QCOMPARE(fixture::readXls(workbook, "text 0 B2"), std::string("text 한글"));
        QVERIFY(form.close());
    }

private:
    fs::path workbook;
};

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
