// norvane-fetch: one HTTP GET for the desktop program, which maps no HTTP library itself.
#include "app/platform/FetchHelper.h"

int main(int argc, char** argv)
{
    return platform::RunFetchHelper(argc, argv);
}
