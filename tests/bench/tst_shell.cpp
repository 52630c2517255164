// The platform layer: application title, error box, entry and code page.
#include <QtTest>

#include <stdexcept>

#include "BoxWatcher.h"
#include "CodePage.h"
#include "Dispatch.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "WorkbookPath.h"

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxIsModalCriticalWithOneOk();
    void entryShowsExceptionAndReturnsZero_data();
    void entryShowsExceptionAndReturnsZero();
    void dispatchShowsErrorAndGoesOn();
    void codePage949_data();
    void codePage949();
    void operatorsWorkbook_data();
    void operatorsWorkbook();
};

void ShellTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("the bench") << "/usr/lib/cellbench/cellbench"
                               << "cellbench";
    QTest::newRow("cut at the first dot") << "/x/CellBench.Test.EXE"
                                          << "Cellbench";
    QTest::newRow("dots in the folder") << "/x/my.tools/BENCH"
                                        << "Bench";
    QTest::newRow("no folder") << "TOOL"
                               << "Tool";
    QTest::newRow("dot first") << "/x/.hidden"
                               << "";
    QTest::newRow("lower case first") << "/x/cellBench"
                                      << "cellbench";
    QTest::newRow("accented") << QStringLiteral(u"/x/ÉCOLE.exe") << QStringLiteral(u"École");
    QTest::newRow("korean") << QStringLiteral(u"/x/한글Bench") << QStringLiteral(u"한글bench");
    // U+10400 and U+10428, upper and lower case, each two UTF-16 units.
    QTest::newRow("beyond 16 bits")
        << QStringLiteral(u"/x/\U00010400\U00010400") << QStringLiteral(u"\U00010400\U00010428");
    QTest::newRow("at most 255") << "/x/" + QString(300, 'A') << "A" + QString(254, 'a');
    QTest::newRow("255 whole characters")
        << "/x/" + QString(254, 'a') + QStringLiteral(u"\U00010400\U00010400")
        << QString(254, 'a') + QStringLiteral(u"\U00010428");
}

void ShellTest::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFor(path), title);
}

void ShellTest::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    for (const char *gains : {"letter a", "digit 7", "colon:", "tilde~", "slash/"})
        QTest::newRow(gains) << gains << QString(gains) + ".";
    for (const char *keeps :
         {"full stop.", "blank ", "bang!", "quote'", "paren)", "comma,", "dash-"})
        QTest::newRow(keeps) << keeps << keeps;
    QTest::newRow("korean") << QStringLiteral(u"한") << QStringLiteral(u"한.");
    QTest::newRow("beyond 16 bits") << QStringLiteral(u"😀") << QStringLiteral(u"😀.");
}

void ShellTest::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ErrorBoxText(message.toStdString())), shown);
}

void ShellTest::errorBoxIsModalCriticalWithOneOk() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool wasModal = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        wasModal = box && box->isModal();
    });
    BoxWatcher boxes;
    ShowErrorBox("'x' is not a valid integer value");
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(wasModal);
    QCOMPARE(boxes.seen[0].title, QString("tst_shell"));
    QCOMPARE(boxes.seen[0].text, QString("'x' is not a valid integer value."));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void ShellTest::entryShowsExceptionAndReturnsZero_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Exception") << 0 << "boom.";
    QTest::newRow("EConvertError") << 1 << "'q' is not a valid integer value.";
    QTest::newRow("std exception") << 2 << "";
    QTest::newRow("anything else") << 3 << "";
    QTest::newRow("nothing thrown") << 4 << "-";
}

void ShellTest::entryShowsExceptionAndReturnsZero() {
    QFETCH(int, kind);
    QFETCH(QString, shown);
    BoxWatcher boxes;
    const int exitCode = RunGuarded([kind] {
        switch (kind) {
        case 0:
            throw Exception("boom");
        case 1:
            throw EConvertError("'q' is not a valid integer value");
        case 2:
            throw std::runtime_error("not shown");
        case 3:
            throw 42;
        }
    });
    QCOMPARE(exitCode, 0);
    if (shown == "-") {
        QVERIFY(boxes.seen.isEmpty());
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, shown);
    }
}

void ShellTest::dispatchShowsErrorAndGoesOn() {
    BoxWatcher boxes;
    int ranAfter = 0;
    QVERIFY(!Dispatch([] { throw Exception("first"); }));
    QVERIFY(Dispatch([&] { ++ranAfter; }));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("first."));
    QCOMPARE(ranAfter, 1);
}

void ShellTest::codePage949_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("han") << QStringLiteral(u"한") << true << QByteArray("\xc7\xd1");
    QTest::newRow("ttom (extended area)")
        << QStringLiteral(u"똠") << true << QByteArray("\x8c\x63");
    QTest::newRow("ascii with backslash") << "A\\~" << true << QByteArray("A\\~");
    QTest::newRow("e acute") << QStringLiteral(u"é") << false << QByteArray();
    QTest::newRow("emoji") << QStringLiteral(u"😀") << false << QByteArray();
}

void ShellTest::codePage949() {
    QFETCH(QString, text);
    QFETCH(bool, encodable);
    QFETCH(QByteArray, bytes);
    const auto encoded = ToCodePage949(text);
    QCOMPARE(encoded.has_value(), encodable);
    if (encodable) {
        QCOMPARE(QByteArray::fromStdString(*encoded), bytes);
        QCOMPARE(FromCodePage949(*encoded), text);
    }
}

void ShellTest::operatorsWorkbook_data() {
    QTest::addColumn<bool>("dataHome");
    QTest::newRow("XDG_DATA_HOME") << true;
    QTest::newRow("else ~/.local/share") << false;
}

namespace {

// Sets an environment variable for its life; an empty value unsets it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QString &value)
        : name_(name), old_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment() { wasSet_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char *name_;
    QByteArray old_;
    bool wasSet_;
};

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

void ShellTest::operatorsWorkbook() {
    QFETCH(bool, dataHome);
    QTemporaryDir work;
    const QString installed = work.filePath("Test.xls");
    writeFile(installed, "as installed");
    ScopedEnvironment home("HOME", work.filePath("home"));
    ScopedEnvironment data("XDG_DATA_HOME", dataHome ? work.filePath("data") : QString());
    const QString own = work.filePath(dataHome ? "data/cellbench/Test.xls"
                                               : "home/.local/share/cellbench/Test.xls");

    QCOMPARE(OperatorsWorkbook(installed), own);
    QCOMPARE(readFile(own), QByteArray("as installed"));
    // The operator's edits stay, whatever becomes of the installed one.
    writeFile(own, "edited");
    writeFile(installed, "installed again");
    QCOMPARE(OperatorsWorkbook(installed), own);
    QCOMPARE(readFile(own), QByteArray("edited"));
}

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
