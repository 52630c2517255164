// The main window: four lifecycle buttons and eight pages of cell commands.
//
// handler       page / button       library call       fields read, in that order
// BitBtn1Click  "1. Dll Init"       ExcelInit          -
// BitBtn2Click  "2. File Open"      ExcelOpenFile      - (Test.xls, WorkbookPath)
// BitBtn5Click  "3. Dll Terminate"  ExcelTerminate     -
// BitBtn3Click  "Log View"          -                  - (MessageLog to the front)
// AddLog        MessageLog          -                  - (writes ListBox1)
// Button1Click  DataEdit            ExcelSetData       Edit3 text, Edit2 end, Edit1 start
// Button2Click  GetData             ExcelGetData       Edit4 cell (writes Edit5)
// Button3Click  SetWidth,Height     ExcelSetCellSize   Edit9 height, Edit8 width, Edit7, Edit6
// Button4Click  Set Border          ExcelSetBorder     Edit12 weight, Edit11, Edit10
// Button5Click  Set Alignment       ExcelSetAlignment  Edit15 value, Edit14, Edit13
// Button6Click  Set Color           ExcelSetColor      Edit20 blue, Edit19 green, Edit18 red,
//                                                      Edit17, Edit16
// Button7Click  Merge Cells         ExcelMergeCells    CheckBox1, Edit22, Edit21
// FormClose     (window closed)     ExcelTerminate     -
// Of two cell fields, the first read is the end cell, the second the start.
#pragma once

#include <QWidget>

#include "ui_Unit1.h"

enum class CloseAction { None, Hide };

// Its controls are its own (from Ui::TForm1); others find them by name.
class TForm1 : public QWidget, private Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    // Puts a line at the top of the message log, which keeps at most 101.
    void AddLog(QString message);

    void BitBtn1Click(QObject *Sender);
    void BitBtn2Click(QObject *Sender);
    void BitBtn5Click(QObject *Sender);
    void Button1Click(QObject *Sender);
    void FormShow(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void FormClose(QObject *Sender, CloseAction &Action);
    void BitBtn3Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button7Click(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
