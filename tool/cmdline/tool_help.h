#pragma once

// Built-in help, the version screen and the crypto engine list.

// `subject` null or empty for the short usage screen.
void tool_help(const char *subject);
void tool_version_info();
int tool_list_engines();
