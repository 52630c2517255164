// Each command against the library double: what it reads, in which order,
// what it passes, and what it reports.
#include <QtTest>

#include "BoxWatcher.h"
#include "Controls.h"
#include "Unit1.h"
#include "sheetlink_double.h"

using sheetlink_double::Call;
using Args = std::vector<std::string>;

Q_DECLARE_METATYPE(Call)

namespace {
const QString kComAllowed = QStringLiteral(u"DLL에서 Com 객체 사용을 허가했습니다.");
const QString kComStopped = QStringLiteral(u"DLL에서 Com 객체 사용을 중지했습니다.");
const QString kComStopFailed = QStringLiteral(u"DLL에서 Com 객체 사용중지 하는것을 실패했습니다.");
const QString kFileOpened = QStringLiteral(u"파일을 열었습니다");
const QString kFileNotOpened = QStringLiteral(u"파일을 열지 못했습니다.");
const QString kDataChanged = QStringLiteral(u"데이터를 변경했습니다.");
const QString kDataNotChanged = QStringLiteral(u"데이터 변경 하지 못했습니다.");
} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sheetlink_double::reset();
        form = new TForm1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() {
        sheetlink_double::reset();
        delete form;
    }

    void lifecycleResults_data();
    void lifecycleResults();
    void workbookPathIsBesideTheExecutable();
    void closeCallsTerminateOnceAndLogsNothing();
    void throwingCloseKeepsWindowOpen();

    void defaultArguments_data();
    void defaultArguments();
    void loggingCommandsResults_data();
    void loggingCommandsResults();
    void silentCommandsNeverLog_data();
    void silentCommandsNeverLog();
    void mergeFlagFollowsCheckBox();
    void emptyFieldsAreEmptyTexts();
    void errorQuotesFirstBadFieldReadFromTheLast_data();
    void errorQuotesFirstBadFieldReadFromTheLast();
    void integerFieldsPassedUnchanged();
    void getShowsAnswerWhole_data();
    void getShowsAnswerWhole();
    void textOutsideCodePage949_data();
    void textOutsideCodePage949();
    void koreanFieldReachesLibraryAsCodePage949();
    void busyCursorWhileTheLibraryWorks();

private:
    QAbstractButton *button(const QString &name) {
        return form->findChild<QAbstractButton *>(name);
    }
    QLineEdit *edit(const QString &name) { return Find<QLineEdit>(form, name); }
    QListWidget *log() { return Find<QListWidget>(form, "ListBox1"); }
    QTabWidget *pages() { return Find<QTabWidget>(form, "PageControl1"); }
    QWidget *page(const QString &name) { return Find(form, name); }
    void click(const QString &name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    QString topLine() { return log()->count() ? log()->item(0)->text() : QString(); }

    TForm1 *form = nullptr;
};

void CommandsTest::lifecycleResults_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    const struct {
        const char *button, *operation;
        QString success, failure;
    } commands[] = {{"BitBtn1", "ExcelInit", kComAllowed, kComStopped},
                    {"BitBtn2", "ExcelOpenFile", kFileOpened, kFileNotOpened},
                    {"BitBtn5", "ExcelTerminate", kComStopped, kComStopFailed}};
    for (const auto &command : commands)
        for (int result : {0, 1, 2, 0x101, int(0xFFFFFF01)})
            QTest::addRow("%s %x", command.button, unsigned(result))
                << command.button << command.operation << result
                << (uint8_t(result) == 1 ? command.success : command.failure);
}

void CommandsTest::lifecycleResults() {
    QFETCH(QString, button);
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QString, line);
    sheetlink_double::answer(operation.toStdString(), result);
    pages()->setCurrentWidget(page("TabSheet6"));
    click(button);
    QCOMPARE(sheetlink_double::calls().size(), size_t(1));
    QCOMPARE(QString::fromStdString(sheetlink_double::calls()[0].operation), operation);
    QCOMPARE(log()->count(), 1);
    QCOMPARE(topLine(), line);
    QCOMPARE(pages()->currentWidget(), page("TabSheet1"));
}

void CommandsTest::workbookPathIsBesideTheExecutable() {
    click("BitBtn2");
    const QString folder = QCoreApplication::applicationDirPath() + "/";
    const Call expected{"ExcelOpenFile", {(folder + "Test.xls").toStdString(), "0"}};
    QCOMPARE(sheetlink_double::calls().size(), size_t(1));
    QVERIFY(sheetlink_double::calls()[0] == expected);
}

void CommandsTest::closeCallsTerminateOnceAndLogsNothing() {
    sheetlink_double::answer("ExcelTerminate", 0);
    click("BitBtn5");
    QCOMPARE(log()->count(), 1);
    QVERIFY(form->close());
    QCOMPARE(sheetlink_double::calls().size(), size_t(2));
    QCOMPARE(sheetlink_double::calls()[1].operation, std::string("ExcelTerminate"));
    QCOMPARE(log()->count(), 1);
}

void CommandsTest::throwingCloseKeepsWindowOpen() {
    BoxWatcher boxes;
    sheetlink_double::throwOnNext("ExcelTerminate");
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString());
    QVERIFY(form->close()); // a new close runs FormClose again, and it goes through
    QCOMPARE(sheetlink_double::calls().size(), size_t(2));
}

void CommandsTest::defaultArguments_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<Call>("expected");
    QTest::newRow("fill") << "Button1" << Call{"ExcelSetData", Args{"0", "A1", "A1", "Text"}};
    QTest::newRow("get") << "Button2" << Call{"ExcelGetData", Args{"0", "A1"}};
    QTest::newRow("size") << "Button3"
                          << Call{"ExcelSetCellSize", Args{"0", "A1", "A1", "50", "20"}};
    QTest::newRow("border") << "Button4" << Call{"ExcelSetBorder", Args{"0", "A1", "A1", "2"}};
    QTest::newRow("alignment") << "Button5"
                               << Call{"ExcelSetAlignment", Args{"0", "A1", "A1", "0", "1"}};
    QTest::newRow("colour") << "Button6"
                            << Call{"ExcelSetColor", Args{"0", "A1", "A1", "255", "255", "255"}};
    QTest::newRow("merge") << "Button7" << Call{"ExcelMergeCells", Args{"0", "A1", "A1", "1"}};
}

void CommandsTest::defaultArguments() {
    QFETCH(QString, button);
    QFETCH(Call, expected);
    const int page = pages()->indexOf(this->button(button)->parentWidget());
    pages()->setCurrentIndex(page);
    click(button);
    QCOMPARE(sheetlink_double::calls().size(), size_t(1));
    QVERIFY(sheetlink_double::calls()[0] == expected);
    QCOMPARE(pages()->currentIndex(), page); // cell commands leave their page in front
}

void CommandsTest::loggingCommandsResults_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    const struct {
        const char *button, *operation;
    } commands[] = {{"Button1", "ExcelSetData"},
                    {"Button3", "ExcelSetCellSize"},
                    {"Button4", "ExcelSetBorder"}};
    for (const auto &command : commands)
        for (int result : {1, 2, 0, 256})
            QTest::addRow("%s %d", command.button, result)
                << command.button << command.operation << result
                << (uint8_t(result) != 0 ? kDataChanged : kDataNotChanged);
}

void CommandsTest::loggingCommandsResults() {
    QFETCH(QString, button);
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QString, line);
    sheetlink_double::answer(operation.toStdString(), result);
    const int page = pages()->indexOf(this->button(button)->parentWidget());
    pages()->setCurrentIndex(page);
    click(button);
    QCOMPARE(log()->count(), 1);
    QCOMPARE(topLine(), line);
    QCOMPARE(pages()->currentIndex(), page);
}

void CommandsTest::silentCommandsNeverLog_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("operation");
    QTest::newRow("get") << "Button2"
                         << "ExcelGetData";
    QTest::newRow("alignment") << "Button5"
                               << "ExcelSetAlignment";
    QTest::newRow("colour") << "Button6"
                            << "ExcelSetColor";
    QTest::newRow("merge") << "Button7"
                           << "ExcelMergeCells";
}

void CommandsTest::silentCommandsNeverLog() {
    QFETCH(QString, button);
    QFETCH(QString, operation);
    for (int result : {0, 1, 256}) {
        sheetlink_double::answer(operation.toStdString(), result);
        click(button);
    }
    QCOMPARE(sheetlink_double::calls().size(), size_t(3));
    QCOMPARE(log()->count(), 0);
}

void CommandsTest::mergeFlagFollowsCheckBox() {
    Find<QCheckBox>(form, "CheckBox1")->setChecked(false);
    click("Button7");
    Find<QCheckBox>(form, "CheckBox1")->setChecked(true);
    click("Button7");
    QCOMPARE(sheetlink_double::calls()[0].args[3], std::string("0"));
    QCOMPARE(sheetlink_double::calls()[1].args[3], std::string("1"));
}

void CommandsTest::emptyFieldsAreEmptyTexts() {
    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4"})
        edit(name)->clear();
    click("Button1");
    click("Button2");
    QVERIFY((sheetlink_double::calls()[0] == Call{"ExcelSetData", Args{"0", "", "", ""}}));
    QVERIFY((sheetlink_double::calls()[1] == Call{"ExcelGetData", Args{"0", ""}}));
}

void CommandsTest::errorQuotesFirstBadFieldReadFromTheLast_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("badFields");
    QTest::addColumn<QString>("named");
    QTest::newRow("height before width") << "Button3" << QStringList{"Edit8", "Edit9"} << "Edit9";
    QTest::newRow("width alone") << "Button3" << QStringList{"Edit8"} << "Edit8";
    QTest::newRow("border") << "Button4" << QStringList{"Edit12"} << "Edit12";
    QTest::newRow("alignment") << "Button5" << QStringList{"Edit15"} << "Edit15";
    QTest::newRow("blue before green before red")
        << "Button6" << QStringList{"Edit18", "Edit19", "Edit20"} << "Edit20";
    QTest::newRow("green before red") << "Button6" << QStringList{"Edit18", "Edit19"} << "Edit19";
    QTest::newRow("red alone") << "Button6" << QStringList{"Edit18"} << "Edit18";
}

void CommandsTest::errorQuotesFirstBadFieldReadFromTheLast() {
    QFETCH(QString, button);
    QFETCH(QStringList, badFields);
    QFETCH(QString, named);
    for (const QString &field : badFields)
        edit(field)->setText(field + " x");
    pages()->setCurrentWidget(this->button(button)->parentWidget());
    const QWidget *page = pages()->currentWidget();
    BoxWatcher boxes;
    click(button);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString("'%1 x' is not a valid integer value.").arg(named));
    QCOMPARE(boxes.seen[0].title, QString("tst_commands"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(sheetlink_double::calls().empty());
    QCOMPARE(log()->count(), 0);
    QCOMPARE(pages()->currentWidget(), page);
    for (const QString &field : badFields)
        QCOMPARE(edit(field)->text(), field + " x");
}

void CommandsTest::integerFieldsPassedUnchanged() {
    edit("Edit8")->setText("  $32");
    edit("Edit9")->setText("-0x10");
    edit("Edit18")->setText("300");
    edit("Edit19")->setText("-1");
    edit("Edit20")->setText("x7FFFFFFF");
    edit("Edit15")->setText("7");
    click("Button3");
    click("Button6");
    click("Button5");
    QVERIFY((sheetlink_double::calls()[0] ==
             Call{"ExcelSetCellSize", Args{"0", "A1", "A1", "50", "-16"}}));
    QVERIFY((sheetlink_double::calls()[1] ==
             Call{"ExcelSetColor", Args{"0", "A1", "A1", "300", "-1", "2147483647"}}));
    QVERIFY((sheetlink_double::calls()[2] ==
             Call{"ExcelSetAlignment", Args{"0", "A1", "A1", "0", "7"}}));
}

void CommandsTest::getShowsAnswerWhole_data() {
    QTest::addColumn<bool>("null");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("null") << true << QByteArray() << "(null)";
    QTest::newRow("empty") << false << QByteArray() << "";
    QTest::newRow("percent signs") << false << QByteArray("100%s %d%%") << "100%s %d%%";
    QTest::newRow("korean") << false << QByteArray("\xc7\xd1\xb1\xdb") << QStringLiteral(u"한글");
    QTest::newRow("long") << false << QByteArray(70000, 'y') << QString(70000, 'y');
}

void CommandsTest::getShowsAnswerWhole() {
    QFETCH(bool, null);
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    edit("Edit5")->setText("typed by the operator");
    sheetlink_double::answerText(null ? std::nullopt : std::optional(answer.toStdString()));
    click("Button2");
    QCOMPARE(edit("Edit5")->text(), shown);
    QCOMPARE(log()->count(), 0);
}

void CommandsTest::textOutsideCodePage949_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // An integer field's text that code page 949 cannot hold is simply no
    // number, quoted as typed.
    const QString notANumber = QStringLiteral("'%1' is not a valid integer value.");
    QTest::newRow("border width") << "Edit12"
                                  << "Button4" << QStringLiteral(u"2é")
                                  << notANumber.arg(QStringLiteral(u"2é"));
    QTest::newRow("height") << "Edit9"
                            << "Button3" << QStringLiteral(u"😀")
                            << notANumber.arg(QStringLiteral(u"😀"));
    QTest::newRow("blue") << "Edit20"
                          << "Button6" << QStringLiteral(u"ü1")
                          << notANumber.arg(QStringLiteral(u"ü1"));
    // A text the library would take is refused, the field named by its label.
    const QString refused = QStringLiteral("The text of \"%1\" cannot be handed to the library: "
                                           "%2 is not in code page 949.");
    QTest::newRow("fill text") << "Edit3"
                               << "Button1" << QStringLiteral(u"smile 😀")
                               << refused.arg("Fill Data", QStringLiteral(u"\"😀\""));
    // Characters that show as nothing are refused too, and named by their code.
    QTest::newRow("fill text with a byte order mark")
        << "Edit3"
        << "Button1" << QStringLiteral(u"\uFEFF한글") << refused.arg("Fill Data", "U+FEFF");
    QTest::newRow("fill text with a zero width space")
        << "Edit3"
        << "Button1" << QStringLiteral(u"한\u200B글") << refused.arg("Fill Data", "U+200B");
    const struct {
        const char *field, *button, *label;
    } cells[] = {{"Edit1", "Button1", "Start Cell"}, {"Edit2", "Button1", "End Cell"},
                 {"Edit4", "Button2", "Cell"},       {"Edit6", "Button3", "Start Cell"},
                 {"Edit7", "Button3", "End Cell"},   {"Edit10", "Button4", "Start Cell"},
                 {"Edit11", "Button4", "End Cell"},  {"Edit13", "Button5", "Start Cell"},
                 {"Edit14", "Button5", "End Cell"},  {"Edit16", "Button6", "Start Cell"},
                 {"Edit17", "Button6", "End Cell"},  {"Edit21", "Button7", "Start Cell"},
                 {"Edit22", "Button7", "End Cell"}};
    for (const auto &cell : cells)
        QTest::newRow(cell.field) << cell.field << cell.button << QStringLiteral(u"Aé1")
                                  << refused.arg(cell.label, QStringLiteral(u"\"é\""));
}

void CommandsTest::textOutsideCodePage949() {
    QFETCH(QString, field);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    edit(field)->setText(text);
    BoxWatcher boxes;
    click(button);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, shown);
    QVERIFY(!boxes.seen[0].text.contains(field)); // never the control's own name
    QVERIFY(sheetlink_double::calls().empty());
    QCOMPARE(log()->count(), 0);
    QCOMPARE(edit(field)->text(), text);
}

void CommandsTest::koreanFieldReachesLibraryAsCodePage949() {
    edit("Edit3")->setText(QStringLiteral(u"한글"));
    click("Button1");
    QCOMPARE(sheetlink_double::calls()[0].args[3], std::string("\xc7\xd1\xb1\xdb"));
}

void CommandsTest::busyCursorWhileTheLibraryWorks() {
    std::optional<Qt::CursorShape> during;
    sheetlink_double::duringNextCall([&] {
        if (QApplication::overrideCursor())
            during = QApplication::overrideCursor()->shape();
    });
    click("BitBtn1");
    QCOMPARE(during, std::optional(Qt::WaitCursor));
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // Also when the command fails with an error box.
    edit("Edit9")->setText("x");
    BoxWatcher boxes;
    click("Button3");
    QTRY_COMPARE(boxes.seen.size(), 1);
    QVERIFY(!boxes.seen[0].busyCursor);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
