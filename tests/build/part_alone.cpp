// A program of one part of door/ (linked whole) over the parts below it: it links
// only while the part calls nothing above it.
int main() { return 0; }
