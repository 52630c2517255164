#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <memory>

#include "Dispatch.h"
#include "DisplayCheck.h"
#include "Unit1.h"

int main(int argc, char *argv[]) {
    const char *program = argc > 0 && argv[0] ? argv[0] : "cellbench";
    // With no window nobody would see an error box: say it here, and do not
    // report success.
    if (const auto missing = MissingDisplay()) {
        std::fprintf(stderr,
                     "%s: no display to show the window on: %s. Start it in a desktop session, "
                     "or on a virtual display: xvfb-run -a %s\n",
                     program, missing->c_str(), program);
        return 1;
    }
    // Qt takes options of its own from the command line (-style, -reverse,
    // -qwindowtitle ...); the bench takes none, so Qt gets the name alone.
    // Qt keeps both for the application's life.
    static int qtArgc = 1;
    static char *qtArgv[] = {const_cast<char *>(program), nullptr};

    std::unique_ptr<QApplication> application;
    std::unique_ptr<TForm1> form;
    return RunGuarded([&] {
        application = std::make_unique<QApplication>(qtArgc, qtArgv);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/cellbench.xpm")));
        form = std::make_unique<TForm1>();
        form->show();
        QApplication::exec();
    });
}
