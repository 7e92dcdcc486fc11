// Zantho: starts the Qt application and hands over to the application object.
#include "platform/qt/gui_platform.h"
#include "shell/compression_app.h"

#include <QApplication>
#include <clocale>
#include <csignal>

// Generated: connects each module dialog to its document command (app/CMakeLists.txt).
void ZnRegisterModules();

int main(int argc, char *argv[])
{
    // Past a file-size limit the system would end the program with SIGXFSZ; ignored, the write fails
    // with EFBIG and the save that made it says so and keeps the old file.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // Numbers in tables, reports and PostScript are always written in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    zn::InstallGuiPlatform();
    ZnRegisterModules();
    if (!theApp.InitInstance(QApplication::arguments()))
        return 1;
    const int loop = app.exec();
    const int code = theApp.ExitInstance();
    return loop != 0 ? loop : code;
}
