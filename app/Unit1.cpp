#include "Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QShowEvent>
#include <QTabBar>

#include <limits>

#include "CodePage.h"
#include "Dispatch.h"
#include "Exception.h"
#include "PageFrameStyle.h"
#include "ParseIntegerField.h"
#include "SelectAllOnFocus.h"
#include "WorkbookPath.h"
#include "sheetlink.h"

namespace {

const QString kComAllowed = QStringLiteral(u"DLL에서 Com 객체 사용을 허가했습니다.");
const QString kComStopped = QStringLiteral(u"DLL에서 Com 객체 사용을 중지했습니다.");
const QString kComStopFailed = QStringLiteral(u"DLL에서 Com 객체 사용중지 하는것을 실패했습니다.");
const QString kFileOpened = QStringLiteral(u"파일을 열었습니다");
const QString kFileNotOpened = QStringLiteral(u"파일을 열지 못했습니다.");
const QString kDataChanged = QStringLiteral(u"데이터를 변경했습니다.");
const QString kDataNotChanged = QStringLiteral(u"데이터 변경 하지 못했습니다.");

constexpr int kPageControlWidth = 258;

// Of a result, only the lowest byte counts.
uint8_t LowestByte(int32_t result) {
    return static_cast<uint8_t>(result);
}

// A text as the library takes it: code page 949 bytes. `what` names the
// text for the operator.
std::string CodePage949Text(const QString &text, const QString &what) {
    if (auto bytes = ToCodePage949(text))
        return *bytes;
    throw Exception(QStringLiteral("%1 cannot be handed to the library: %2 is not in "
                                   "code page 949")
                        .arg(what, FirstOutsideCodePage949(text))
                        .toStdString());
}

// The label that names a field on its page (the label's buddy).
QString LabelOf(const QLineEdit *field) {
    for (const QLabel *label : field->window()->findChildren<QLabel *>())
        if (label->buddy() == field)
            return label->text();
    return QString();
}

// A field's text as the library takes it.
std::string FieldText(const QLineEdit *field) {
    return CodePage949Text(field->text(), QStringLiteral("The text of \"%1\"").arg(LabelOf(field)));
}

// Converted from the window's own text: a character that code page 949
// cannot hold is no digit either, and the message quotes it as typed.
int32_t IntegerField(const QLineEdit *field) {
    return ParseIntegerField(field->text().toStdString());
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
    setupUi(this);
    // Tahoma where installed, else the sans font closest to its metrics.
    QFont tahoma = font();
    tahoma.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")});
    tahoma.setStyleHint(QFont::SansSerif);
    setFont(tahoma);
    // Labels size themselves to their text; in another font than the
    // stored one they grow rather than clip it.
    for (QLabel *label : findChildren<QLabel *>())
        label->resize(label->size().expandedTo(label->sizeHint()));
    auto *pageFrame = new PageFrameStyle(PageControl1);
    PageControl1->setStyle(pageFrame);
    PageControl1->tabBar()->setStyle(pageFrame);
    auto *selectAll = new SelectAllOnFocus(this);
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        field->setMaxLength(std::numeric_limits<int>::max()); // fields have no length limit
        selectAll->watch(field);
    }

    // A closed window takes no more commands, although clicks may still be
    // queued for it: no library call follows FormClose.
    const auto bind = [this](QAbstractButton *button, void (TForm1::*handler)(QObject *)) {
        connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
            if (isVisible())
                Dispatch([&] { (this->*handler)(button); });
        });
    };
    bind(BitBtn1, &TForm1::BitBtn1Click);
    bind(BitBtn2, &TForm1::BitBtn2Click);
    bind(BitBtn5, &TForm1::BitBtn5Click);
    bind(BitBtn3, &TForm1::BitBtn3Click);
    bind(Button1, &TForm1::Button1Click);
    bind(Button2, &TForm1::Button2Click);
    bind(Button3, &TForm1::Button3Click);
    bind(Button4, &TForm1::Button4Click);
    bind(Button5, &TForm1::Button5Click);
    bind(Button6, &TForm1::Button6Click);
    bind(Button7, &TForm1::Button7Click);
}

void TForm1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        Dispatch([this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent *event) {
    CloseAction action = CloseAction::Hide;
    const bool closed = Dispatch([&] { FormClose(this, action); });
    if (closed && action != CloseAction::None)
        event->accept();
    else
        event->ignore();
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    PageControl1->setGeometry(width() - kPageControlWidth, 0, kPageControlWidth, height());
}

void TForm1::AddLog(QString message) {
    if (message.isEmpty())
        return;
    if (ListBox1->count() > 100)
        delete ListBox1->takeItem(ListBox1->count() - 1);
    auto *line = new QListWidgetItem(message);
    // The list keeps its width, and a line may be wider: its tool tip shows it whole.
    line->setToolTip(message);
    ListBox1->insertItem(0, line);
}

void TForm1::FormShow(QObject *) {
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::BitBtn3Click(QObject *) {
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::BitBtn1Click(QObject *) {
    AddLog(LowestByte(ExcelInit()) == 1 ? kComAllowed : kComStopped);
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::BitBtn2Click(QObject *) {
    const QString path = WorkbookPath(QCoreApplication::applicationDirPath());
    const std::string workbook =
        CodePage949Text(path, QStringLiteral("The workbook's path \"%1\"").arg(path));
    AddLog(LowestByte(ExcelOpenFile(workbook.c_str(), 0)) == 1 ? kFileOpened : kFileNotOpened);
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::BitBtn5Click(QObject *) {
    AddLog(LowestByte(ExcelTerminate()) == 1 ? kComStopped : kComStopFailed);
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm1::FormClose(QObject *, CloseAction &) {
    ExcelTerminate();
}

void TForm1::Button1Click(QObject *) {
    const std::string text = FieldText(Edit3);
    const std::string end = FieldText(Edit2);
    const std::string start = FieldText(Edit1);
    const int32_t result = ExcelSetData(0, start.c_str(), end.c_str(), text.c_str());
    AddLog(LowestByte(result) != 0 ? kDataChanged : kDataNotChanged);
}

void TForm1::Button2Click(QObject *) {
    const std::string cell = FieldText(Edit4);
    const char *answer = ExcelGetData(0, cell.c_str());
    Edit5->setText(answer ? FromCodePage949(answer) : QStringLiteral("(null)"));
}

// Every handler reads its fields from the last argument to the first and
// converts an integer field as soon as it is read: so of several bad fields,
// the error box names the one read first (the height before the width, blue
// before green before red).

void TForm1::Button3Click(QObject *) {
    const int32_t height = IntegerField(Edit9);
    const int32_t width = IntegerField(Edit8);
    const std::string end = FieldText(Edit7);
    const std::string start = FieldText(Edit6);
    const int32_t result = ExcelSetCellSize(0, start.c_str(), end.c_str(), width, height);
    AddLog(LowestByte(result) != 0 ? kDataChanged : kDataNotChanged);
}

void TForm1::Button4Click(QObject *) {
    const int32_t weight = IntegerField(Edit12);
    const std::string end = FieldText(Edit11);
    const std::string start = FieldText(Edit10);
    const int32_t result = ExcelSetBorder(0, start.c_str(), end.c_str(), weight);
    AddLog(LowestByte(result) != 0 ? kDataChanged : kDataNotChanged);
}

void TForm1::Button5Click(QObject *) {
    const int32_t value = IntegerField(Edit15);
    const std::string end = FieldText(Edit14);
    const std::string start = FieldText(Edit13);
    ExcelSetAlignment(0, start.c_str(), end.c_str(), 0, value);
}

void TForm1::Button6Click(QObject *) {
    const int32_t blue = IntegerField(Edit20);
    const int32_t green = IntegerField(Edit19);
    const int32_t red = IntegerField(Edit18);
    const std::string end = FieldText(Edit17);
    const std::string start = FieldText(Edit16);
    ExcelSetColor(0, start.c_str(), end.c_str(), red, green, blue);
}

void TForm1::Button7Click(QObject *) {
    const bool merge = CheckBox1->isChecked();
    const std::string end = FieldText(Edit22);
    const std::string start = FieldText(Edit21);
    ExcelMergeCells(0, start.c_str(), end.c_str(), merge);
}
