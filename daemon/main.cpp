// yvdaemon: keeps the runtime running on the controller, replaces it with uploaded programs and
// answers version queries.

#include "daemon/mainapplication.h"

int main(int argc, char* argv[])
{
    // The application installs "./restart" once its command line asked for more than help or
    // the version.
    MainApplication app(argc, argv);
    return app.exec();
}
