// The built program before its window: without a display it says so in one
// line and fails; with any display Qt can use, it starts.
#include <QtTest>

namespace {
// An X display that no server answers on.
QString UnusedDisplay() {
    for (int number = 97;; ++number)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return QStringLiteral(":%1").arg(number);
}
} // namespace

class StartTest : public QObject {
    Q_OBJECT

private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void withDisplayQtCanUse_data();
    void withDisplayQtCanUse();

private:
    // The program started with only the given display variables.
    void start(QProcess &bench, const QStringList &variables) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            environment.remove(name);
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        for (const QString &variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        bench.setProcessEnvironment(environment);
        bench.start(CELLBENCH, {});
        QVERIFY(bench.waitForStarted());
    }

    QTemporaryDir runtime; // holds no display's socket
};

void StartTest::withoutDisplay_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("missing");
    const QString display = UnusedDisplay();
    QTest::newRow("none at all") << QStringList{} << "DISPLAY is not set";
    QTest::newRow("DISPLAY names no server")
        << QStringList{"DISPLAY=" + display}
        << QString("the X display \"%1\" (DISPLAY) cannot be opened").arg(display);
    QTest::newRow("xcb asked for") << QStringList{"QT_QPA_PLATFORM=xcb"} << "DISPLAY is not set";
    QTest::newRow("Wayland asked for, nothing listens")
        << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-97"}
        << "the Wayland display \"wayland-97\" (WAYLAND_DISPLAY) cannot be reached";
    QTest::newRow("in a Wayland session, neither answers")
        << QStringList{"WAYLAND_DISPLAY=wayland-97", "DISPLAY=" + display}
        << QString("the Wayland display \"wayland-97\" (WAYLAND_DISPLAY) cannot be reached, and "
                   "the X display \"%1\" (DISPLAY) cannot be opened")
               .arg(display);
    QTest::newRow("every platform listed needs one")
        << QStringList{"QT_QPA_PLATFORM=wayland;xcb:nomitshm"}
        << "WAYLAND_DISPLAY is not set, and DISPLAY is not set";
}

void StartTest::withoutDisplay() {
    QFETCH(QStringList, variables);
    QFETCH(QString, missing);
    QProcess bench;
    start(bench, variables);
    QVERIFY(bench.waitForFinished(60000));
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit); // no abort, no core
    QCOMPARE(bench.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(bench.readAllStandardError());
    QCOMPARE(said, QString("%1: no display to show the window on: %2. Start it in a desktop "
                           "session, or on a virtual display: xvfb-run -a %1\n")
                       .arg(CELLBENCH, missing));
    QVERIFY(bench.readAllStandardOutput().isEmpty());
}

void StartTest::withDisplayQtCanUse_data() {
    QTest::addColumn<QStringList>("variables");
    QTest::newRow("offscreen") << QStringList{"QT_QPA_PLATFORM=offscreen"};
    QTest::newRow("a fallback needs none")
        << QStringList{"QT_QPA_PLATFORM=xcb;offscreen", "DISPLAY=" + UnusedDisplay()};
}

void StartTest::withDisplayQtCanUse() {
    QFETCH(QStringList, variables);
    QProcess bench;
    start(bench, variables);
    // It runs until its window is closed; a start that fails ends it at once.
    const bool ended = bench.waitForFinished(3000);
    const QByteArray said = bench.readAllStandardError();
    if (!ended) {
        bench.kill();
        bench.waitForFinished();
    }
    QVERIFY2(!ended, said.constData());
}

QTEST_GUILESS_MAIN(StartTest)
#include "tst_start.moc"
