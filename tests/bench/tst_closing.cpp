// Closing the window ends the program, and no library call follows
// FormClose, however a close meets a command.
#include <QtTest>

#include "BoxWatcher.h"
#include "Controls.h"
#include "Unit1.h"
#include "sheetlink_double.h"

// When the close request comes, against a queued click.
enum class CloseComes { BeforeTheClick, AsTheClickBegins, WhileTheLibraryWorks };
Q_DECLARE_METATYPE(CloseComes)

class ClosingTest : public QObject {
    Q_OBJECT

private slots:
    void init() { sheetlink_double::reset(); }
    void cleanup() { sheetlink_double::reset(); }
    void closeAndClickQueued_data();
    void closeAndClickQueued();
};

void ClosingTest::closeAndClickQueued_data() {
    QTest::addColumn<CloseComes>("when");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("badField");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("before a click") << CloseComes::BeforeTheClick << "BitBtn1"
                                    << "" << QStringList{"ExcelTerminate"};
    QTest::newRow("as a click begins") << CloseComes::AsTheClickBegins << "BitBtn1"
                                       << "" << QStringList{"ExcelInit", "ExcelTerminate"};
    QTest::newRow("as a click with a bad field begins") << CloseComes::AsTheClickBegins << "Button3"
                                                        << "Edit9" << QStringList{"ExcelTerminate"};
    QTest::newRow("while the library works")
        << CloseComes::WhileTheLibraryWorks << "BitBtn2"
        << "" << QStringList{"ExcelOpenFile", "ExcelTerminate"};
}

void ClosingTest::closeAndClickQueued() {
    QFETCH(CloseComes, when);
    QFETCH(QString, button);
    QFETCH(QString, badField);
    QFETCH(QStringList, calls);
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    if (!badField.isEmpty())
        Find<QLineEdit>(&form, badField)->setText("x");
    auto *pressed = Find<QPushButton>(&form, button);
    const auto queueClose = [&form] {
        QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
    };
    switch (when) {
    case CloseComes::BeforeTheClick:
        queueClose();
        break;
    case CloseComes::AsTheClickBegins:
        connect(pressed, &QPushButton::pressed, &form, queueClose);
        break;
    case CloseComes::WhileTheLibraryWorks:
        sheetlink_double::duringNextCall(queueClose);
        break;
    }
    QMetaObject::invokeMethod(pressed, &QPushButton::click, Qt::QueuedConnection);

    // The program's own event loop, as its entry runs it: the close ends it.
    BoxWatcher boxes;
    QTimer stuck;
    connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(60000);
    QCOMPARE(QApplication::exec(), 0);

    QVERIFY(!form.isVisible());
    QStringList operations;
    for (const auto &call : sheetlink_double::calls())
        operations << QString::fromStdString(call.operation);
    QCOMPARE(operations, calls);
    QCOMPARE(boxes.seen.size(), badField.isEmpty() ? 0 : 1);
    if (!badField.isEmpty())
        QVERIFY(boxes.seen[0].overOpenWindow); // the command ran before the close
}

QTEST_MAIN(ClosingTest)
#include "tst_closing.moc"
