// The smallest Qt Widgets program that shows one empty window: the bench's
// start is measured against it.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Minimal Window");
    window.resize(393, 186);
    window.show();
    return QApplication::exec();
}
