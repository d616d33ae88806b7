// belltest: plays the page bell patterns. Placeholder.
int main() { return 0; }
