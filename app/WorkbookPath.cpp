#include "WorkbookPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString WorkbookPath(const QString &executableFolder) {
    const QString beside = QDir(executableFolder).filePath(QStringLiteral("Test.xls"));
    return QFileInfo(executableFolder).isWritable() ? beside : OperatorsWorkbook(beside);
}

QString OperatorsWorkbook(const QString &installed) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/cellbench";
    const QString own = folder + "/Test.xls";
    // QFile::copy never overwrites. A failed copy leaves no file, and the
    // library then reports that it could not open one.
    if (!QFileInfo::exists(own) && QDir().mkpath(folder))
        QFile::copy(installed, own);
    return own;
}
