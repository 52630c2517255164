// Where "2. File Open" finds Test.xls.
#pragma once

#include <QString>

// Test.xls in the executable's folder, where its operator may write there,
// else the operator's own copy of it.
QString WorkbookPath(const QString &executableFolder);

// The operator's own copy of a workbook that they cannot write where it
// lies: $XDG_DATA_HOME/cellbench/Test.xls (~/.local/share/cellbench/...),
// copied from `installed` the first time and never replaced after.
QString OperatorsWorkbook(const QString &installed);
