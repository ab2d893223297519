// The privileged helper. It serves nothing yet: started by mistake it exits
// at once with a failure status, so nothing mistakes it for a working helper.
#include <cstdio>

int main()
{
    std::fputs("QuorvelPowerHelper: no operations are served by this build.\n", stderr);
    return 1;
}
