#include "app/OstrelApplication.h"

int main(int argc, char** argv) {
    ostrel::OstrelApplication app(argc, argv);
    return app.run();
}
