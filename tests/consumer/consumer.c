/* The smallest application: built against the installed package, it links
 * the shared library, asks for its version and checks two exports' answers
 * to arguments that need no camera. Exit 0 on success. */
#include <stdio.h>
#include <string.h>

#include "DURIRera.h"

int main(void) {
    const char* version = zezavaGetSDKVersion();
    printf("consumer: linked %s\n", version != NULL ? version : "(null)");
    if (version == NULL || strncmp(version, "DURIRera_V", 10) != 0) return 1;
    if (getZQCAMinfo(NULL, 0) != DURIRERA_E_ARGUMENT) return 2;
    if (zezavaSetCommunicateWay(3) != DURIRERA_E_ARGUMENT) return 3;
    printf("consumer: ok\n");
    return 0;
}
