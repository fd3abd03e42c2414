// Keeps the test-support library non-empty.
namespace tiro_test_support_anchor { int anchor = 0; }
