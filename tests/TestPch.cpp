// Holds the precompiled header the test programs share; it runs no test.
int main() { return 0; }
