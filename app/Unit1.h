// The main window: four lifecycle buttons and eight pages of cell commands.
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

extern TForm1 *Form1;
