// Program entry (start-up lands in a later change).
int main() { return 0; }
