// nimbagent's entry. Every command line runs the administration server in the
// console; a single argument will name a service command instead.

#include "AdminServer.h"

int main()
{
    return runAdminServer();
}
