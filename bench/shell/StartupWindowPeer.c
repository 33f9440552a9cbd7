/* The shortest start-up a program can have: the C library alone, and the
   termination handlers installed from the loader's pre-initialisers, as the
   program installs its own.  It then waits to be killed. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void Keep(int sig)
{
    (void)sig;
}

static void Catch(int argc, char** argv, char** envp)
{
    struct sigaction sa;
    (void)argc;
    (void)argv;
    (void)envp;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = Keep;
    sigaction(SIGTERM, &sa, 0);
    sigaction(SIGINT, &sa, 0);
}

__attribute__((section(".preinit_array"), used)) static void (*const g_Catch)(int, char**, char**) = Catch;

int main(void)
{
    for (;;)
        pause();
}
