/* nothing.c: a program that does nothing, for the cost of starting a process. */
int main(void) { return 0; }
