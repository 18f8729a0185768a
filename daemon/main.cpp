// yvdaemon: keeps the runtime running on the controller, replaces it with uploaded programs and
// answers version queries.

#include "daemon/daemonsettings.h"
#include "daemon/mainapplication.h"

int main(int argc, char* argv[])
{
    // A script that cannot be written leaves every restart failing; the watching goes on.
    DaemonSettings::installRestartScript();
    MainApplication app(argc, argv);
    return app.exec();
}
