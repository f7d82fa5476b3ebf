#include "EditorTestSupport.h"
TEST(ValueTexts, Placeholder) {}
