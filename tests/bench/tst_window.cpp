// The window as the operator first sees it, its pages and its message log.
#include <QToolTip>
#include <QtTest>

#include "BoxWatcher.h"
#include "Controls.h"
#include "Unit1.h"
#include "sheetlink_double.h"

// How a field gets the focus.
enum class FocusBy {
    Tab,
    Backtab,
    NextPage,
    PageBefore,
    PageShown,
    WindowActive,
    BoxClosed,
    Click,
    ContextMenu
};
Q_DECLARE_METATYPE(FocusBy)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sheetlink_double::reset();
        form = new TForm1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() { delete form; }

    void controlHasStoredLayout_data();
    void controlHasStoredLayout();
    void windowAndPages();
    void opensOnMessageLogAlthoughMergeCellsIsStored();
    void logViewBringsLogToFront();
    void resizeKeepsPageControlAtRightEdge();
    void tabOrderWithinPages_data();
    void tabOrderWithinPages();
    void fieldSelectsAllUnlessClicked_data();
    void fieldSelectsAllUnlessClicked();
    void addLog_data();
    void addLog();
    void addLogKeepsNewest101();
    void addLogNeverSwitchesPageOrSelects();
    void logLineShowsWholeAsToolTip();
    void scalesWithThePixelDensity();

private:
    QListWidget *log() { return Find<QListWidget>(form, "ListBox1"); }
    QTabWidget *pages() { return Find<QTabWidget>(form, "PageControl1"); }
    QWidget *page(const QString &name) { return Find(form, name); }

    TForm1 *form = nullptr;
};

void WindowTest::controlHasStoredLayout_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    const struct {
        const char *name, *kind, *text;
        int x, y, w, h;
    } rows[] = {
        {"BitBtn1", "QPushButton", "1. Dll Init", 8, 8, 121, 25},
        {"BitBtn2", "QPushButton", "2. File Open", 8, 39, 121, 25},
        {"BitBtn5", "QPushButton", "3. Dll Terminate", 8, 70, 121, 25},
        {"PageControl1", "QTabWidget", "", 135, 0, 258, 186},
        {"BitBtn3", "QPushButton", "Log View", 8, 126, 121, 27},
        {"ListBox1", "QListWidget", "", 0, 0, 250, 158},
        {"Fi", "QLabel", "Fill Data (ex: A1 ~ G5)", 16, 13, 108, 13},
        {"Label1", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label2", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Label3", "QLabel", "Fill Data", 16, 102, 38, 13},
        {"Edit1", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Edit2", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Edit3", "QLineEdit", "Text", 72, 99, 153, 21},
        {"Button1", "QPushButton", "Set", 144, 36, 81, 47},
        {"Label4", "QLabel", "Get Data (ex : A1)", 16, 13, 89, 13},
        {"Label5", "QLabel", "Cell", 16, 41, 17, 13},
        {"Label6", "QLabel", "Data", 16, 70, 23, 13},
        {"Edit4", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Edit5", "QLineEdit", "", 72, 67, 145, 21},
        {"Button2", "QPushButton", "Get", 72, 97, 89, 30},
        {"Label7", "QLabel", "Set Width,Height (ex: A1 ~ G5)", 16, 13, 152, 13},
        {"Label8", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label9", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Label10", "QLabel", "Width", 16, 102, 28, 13},
        {"Label11", "QLabel", "Height", 16, 134, 31, 13},
        {"Edit6", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Edit7", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Edit8", "QLineEdit", "50", 72, 99, 49, 21},
        {"Button3", "QPushButton", "Set", 144, 36, 81, 47},
        {"Edit9", "QLineEdit", "20", 72, 131, 49, 21},
        {"Label12", "QLabel", "Set Width,Height (ex: A1 ~ G5)", 16, 13, 152, 13},
        {"Label13", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label14", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Label15", "QLabel", "Width", 16, 102, 28, 13},
        {"Edit10", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Edit11", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Edit12", "QLineEdit", "2", 72, 99, 49, 21},
        {"Button4", "QPushButton", "Set", 144, 36, 81, 47},
        {"Label16", "QLabel", "Set Alignment (ex: A1 ~ G5)", 16, 13, 136, 13},
        {"Label17", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label18", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Label19", "QLabel", "Val", 16, 102, 14, 13},
        {"Label20", "QLabel", "[Val] 1-Center  2-Left 3-Right", 16, 126, 153, 13},
        {"Edit13", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Button5", "QPushButton", "Set", 144, 36, 81, 47},
        {"Edit14", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Edit15", "QLineEdit", "1", 72, 99, 49, 21},
        {"Label21", "QLabel", "Set Alignment (ex: A1 ~ G5)", 16, 13, 136, 13},
        {"Label22", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label23", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Label24", "QLabel", "R", 16, 102, 7, 13},
        {"Label26", "QLabel", "G", 72, 102, 7, 13},
        {"Label27", "QLabel", "B", 128, 102, 6, 13},
        {"Edit16", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Button6", "QPushButton", "Set", 144, 36, 81, 47},
        {"Edit17", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Edit18", "QLineEdit", "255", 29, 99, 31, 21},
        {"Edit19", "QLineEdit", "255", 85, 99, 31, 21},
        {"Edit20", "QLineEdit", "255", 141, 99, 31, 21},
        {"Label25", "QLabel", "MergeCells (ex: A1 ~ G5)", 16, 13, 122, 13},
        {"Label28", "QLabel", "Start Cell", 16, 41, 44, 13},
        {"Label29", "QLabel", "End Cell", 16, 70, 38, 13},
        {"Edit21", "QLineEdit", "A1", 72, 38, 49, 21},
        {"Edit22", "QLineEdit", "A1", 72, 67, 49, 21},
        {"Button7", "QPushButton", "Set", 144, 36, 81, 47},
        {"CheckBox1", "QCheckBox", "Merge", 72, 107, 97, 17},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.kind << row.text << QRect(row.x, row.y, row.w, row.h);
}

void WindowTest::controlHasStoredLayout() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QWidget *control = form->findChild<QWidget *>(QTest::currentDataTag());
    QVERIFY(control);
    QCOMPARE(control->metaObject()->className(), kind);
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->text(), text);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // A label sizes itself to its text: in a font other than the stored
        // one it may be wider, never clipped.
        geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
    }
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(edit->text(), text);
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
    }
    if (auto *push = qobject_cast<QPushButton *>(control)) {
        QVERIFY(!push->isDefault());
        QVERIFY(!push->autoDefault());
    }
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isEnabled());
}

void WindowTest::windowAndPages() {
    QCOMPARE(form->windowTitle(), QString("Excel Control Test"));
    QCOMPARE(form->size(), QSize(393, 186));
    QVERIFY(Find<QCheckBox>(form, "CheckBox1")->isChecked());
    const QStringList titles{"MessageLog", "DataEdit",      "GetData",   "SetWidth,Height",
                             "Set Border", "Set Alignment", "Set Color", "Merge Cells"};
    QCOMPARE(pages()->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(pages()->tabText(i), titles[i]);
        QCOMPARE(pages()->widget(i)->objectName(), QString("TabSheet%1").arg(i + 1));
        pages()->setCurrentIndex(i);
        QCOMPARE(pages()->widget(i)->size(), QSize(250, 158));
    }
    QVERIFY(pages()->usesScrollButtons());
    QCOMPARE(log()->count(), 0);
    QCOMPARE(form->findChildren<QWidget *>().size() >= 74, true);
}

void WindowTest::opensOnMessageLogAlthoughMergeCellsIsStored() {
    TForm1 fresh;
    QCOMPARE(Find<QTabWidget>(&fresh, "PageControl1")->currentWidget(), Find(&fresh, "TabSheet8"));
    fresh.show();
    QCOMPARE(Find<QTabWidget>(&fresh, "PageControl1")->currentWidget(), Find(&fresh, "TabSheet1"));
    QCOMPARE(Find<QListWidget>(&fresh, "ListBox1")->count(), 0);
    QVERIFY(sheetlink_double::calls().empty());
}

void WindowTest::logViewBringsLogToFront() {
    pages()->setCurrentWidget(page("TabSheet5"));
    QTest::mouseClick(Find<QPushButton>(form, "BitBtn3"), Qt::LeftButton);
    QCOMPARE(pages()->currentWidget(), page("TabSheet1"));
    QTest::mouseClick(Find<QPushButton>(form, "BitBtn3"), Qt::LeftButton);
    QCOMPARE(pages()->currentWidget(), page("TabSheet1"));
    QCOMPARE(log()->count(), 0);
    QVERIFY(sheetlink_double::calls().empty());
}

void WindowTest::resizeKeepsPageControlAtRightEdge() {
    form->resize(700, 400);
    QTRY_COMPARE(pages()->geometry(), QRect(700 - 258, 0, 258, 400));
    QCOMPARE(log()->size(), page("TabSheet1")->size());
    QCOMPARE(log()->width(), 250);
    QCOMPARE(Find<QPushButton>(form, "BitBtn1")->geometry(), QRect(8, 8, 121, 25));
    QCOMPARE(Find<QPushButton>(form, "BitBtn3")->geometry(), QRect(8, 126, 121, 27));
}

void WindowTest::tabOrderWithinPages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("DataEdit") << 1 << QStringList{"Edit1", "Edit2", "Edit3", "Button1"};
    QTest::newRow("GetData") << 2 << QStringList{"Edit4", "Edit5", "Button2"};
    QTest::newRow("SetWidth,Height")
        << 3 << QStringList{"Edit6", "Edit7", "Edit8", "Button3", "Edit9"};
    QTest::newRow("Set Border") << 4 << QStringList{"Edit10", "Edit11", "Edit12", "Button4"};
    QTest::newRow("Set Alignment") << 5 << QStringList{"Edit13", "Button5", "Edit14", "Edit15"};
    QTest::newRow("Set Color") << 6 << QStringList{"Edit16", "Button6", "Edit17",
                                                   "Edit18", "Edit19",  "Edit20"};
    QTest::newRow("Merge Cells") << 7 << QStringList{"Edit21", "Edit22", "Button7", "CheckBox1"};
}

void WindowTest::tabOrderWithinPages() {
    QFETCH(int, page);
    QFETCH(QStringList, order);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    pages()->setCurrentIndex(page);
    auto *first = form->findChild<QWidget *>(order.first());
    first->setFocus(Qt::OtherFocusReason);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
        if (auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            QCOMPARE(edit->selectedText(), edit->text()); // whole text selected on Tab
    }
}

void WindowTest::fieldSelectsAllUnlessClicked_data() {
    QTest::addColumn<FocusBy>("way");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("selectsAll");
    QTest::newRow("Tab") << FocusBy::Tab << "Edit2" << true;
    QTest::newRow("Shift+Tab") << FocusBy::Backtab << "Edit1" << true;
    QTest::newRow("Ctrl+Tab to the next page") << FocusBy::NextPage << "Edit4" << true;
    QTest::newRow("Ctrl+Shift+Tab to the page before") << FocusBy::PageBefore << "Edit1" << true;
    QTest::newRow("its page shown") << FocusBy::PageShown << "Edit4" << true;
    QTest::newRow("its window active again") << FocusBy::WindowActive << "Edit1" << true;
    QTest::newRow("the error box closed") << FocusBy::BoxClosed << "Edit9" << true;
    QTest::newRow("a click") << FocusBy::Click << "Edit1" << false;
    QTest::newRow("its context menu closed") << FocusBy::ContextMenu << "Edit1" << false;
}

void WindowTest::fieldSelectsAllUnlessClicked() {
    QFETCH(FocusBy, way);
    QFETCH(QString, field);
    QFETCH(bool, selectsAll);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    const auto clickInto = [this](const QString &name) {
        auto *edit = Find<QLineEdit>(form, name);
        pages()->setCurrentWidget(edit->parentWidget());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
        QCOMPARE(QApplication::focusWidget(), edit);
        QVERIFY(!edit->hasSelectedText());
    };
    const auto key = [](int code, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(code), modifiers);
    };
    switch (way) {
    case FocusBy::Tab:
        clickInto("Edit1");
        key(Qt::Key_Tab);
        break;
    case FocusBy::Backtab:
        clickInto("Edit2");
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        break;
    case FocusBy::NextPage:
        clickInto("Edit1");
        key(Qt::Key_Tab, Qt::ControlModifier);
        break;
    case FocusBy::PageBefore:
        clickInto("Edit4");
        key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case FocusBy::PageShown:
        clickInto("Edit1");
        pages()->setCurrentWidget(page("TabSheet3"));
        break;
    case FocusBy::WindowActive: {
        clickInto("Edit1");
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        break;
    }
    case FocusBy::BoxClosed: {
        Find<QLineEdit>(form, "Edit9")->setText("x");
        clickInto("Edit9");
        BoxWatcher boxes;
        Find<QPushButton>(form, "Button3")->click(); // as a key would: the focus stays
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(QTest::qWaitForWindowActive(form));
        break;
    }
    case FocusBy::Click:
        clickInto("Edit1");
        break;
    case FocusBy::ContextMenu: {
        clickInto("Edit1");
        auto *edit = Find<QLineEdit>(form, "Edit1");
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, edit->rect().center(),
                                  edit->mapToGlobal(edit->rect().center()));
        QApplication::sendEvent(edit, &menuKey);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QApplication::activePopupWidget()->close();
        break;
    }
    }
    QTRY_COMPARE(QApplication::focusWidget(), Find(form, field));
    auto *edit = Find<QLineEdit>(form, field);
    QVERIFY(!edit->text().isEmpty());
    QCOMPARE(edit->selectedText(), selectsAll ? edit->text() : QString());
}

void WindowTest::addLog_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("after");
    QTest::newRow("empty adds nothing") << 0 << "" << 0;
    QTest::newRow("empty on a full log deletes nothing") << 101 << "" << 101;
    QTest::newRow("blanks are a line") << 0 << "  " << 1;
    QTest::newRow("100 grows to 101") << 100 << "x" << 101;
    QTest::newRow("101 stays 101") << 101 << "x" << 101;
}

void WindowTest::addLog() {
    QFETCH(int, before);
    QFETCH(QString, message);
    QFETCH(int, after);
    for (int i = 0; i < before; ++i)
        form->AddLog(QString("old %1").arg(i));
    form->AddLog(message);
    QCOMPARE(log()->count(), after);
    if (after > before || before == 101) {
        if (!message.isEmpty())
            QCOMPARE(log()->item(0)->text(), message);
    }
    if (before == 101 && !message.isEmpty())
        QCOMPARE(log()->item(100)->text(), QString("old 1")); // "old 0" went
}

void WindowTest::addLogKeepsNewest101() {
    for (int i = 0; i < 150; ++i)
        form->AddLog(QString::number(i));
    form->AddLog("149");
    QCOMPARE(log()->count(), 101);
    QCOMPARE(log()->item(0)->text(), QString("149"));
    QCOMPARE(log()->item(1)->text(), QString("149"));
    QCOMPARE(log()->item(100)->text(), QString("50"));
}

void WindowTest::addLogNeverSwitchesPageOrSelects() {
    pages()->setCurrentWidget(page("TabSheet4"));
    form->AddLog(QStringLiteral(u"데이터를 변경했습니다."));
    QCOMPARE(pages()->currentWidget(), page("TabSheet4"));
    QCOMPARE(log()->currentRow(), -1);
    QVERIFY(log()->selectedItems().isEmpty());
}

void WindowTest::logLineShowsWholeAsToolTip() {
    // The failed terminate's line is wider than the list, which keeps its width.
    const QString lines[] = {QStringLiteral(u"DLL에서 Com 객체 사용중지 하는것을 실패했습니다."),
                             QStringLiteral(u"파일을 열었습니다")};
    for (const QString &line : lines)
        form->AddLog(line);
    form->resize(900, 186);
    pages()->setCurrentWidget(page("TabSheet1"));
    for (int row = 0; row < 2; ++row) {
        const QPoint at = log()->visualItemRect(log()->item(row)).center();
        QHelpEvent help(QEvent::ToolTip, at, log()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(log()->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), lines[1 - row]);
        QToolTip::hideText();
    }
}

void WindowTest::scalesWithThePixelDensity() {
    // Run at 96 and, with QT_SCALE_FACTOR=2, at 192 pixels per inch: the
    // layout above holds in device-independent pixels either way.
    const double expected = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                : 1.0;
    QCOMPARE(form->devicePixelRatioF(), expected);
    QCOMPARE(form->grab().size(), form->size() * expected);
    QCOMPARE(form->size(), QSize(393, 186));
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
