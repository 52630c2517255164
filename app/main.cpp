#include <QApplication>
#include <QIcon>

#include <memory>

#include "Dispatch.h"
#include "Unit1.h"

int main(int argc, char *argv[]) {
    std::unique_ptr<QApplication> application;
    std::unique_ptr<TForm1> form;
    return RunGuarded([&] {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/cellbench.xpm")));
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        QApplication::exec();
    });
}
