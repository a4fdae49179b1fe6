// The recipients of one --to, --cc or --bcc value, as mail tools take them:
// entries separated by commas, each "ADDR", "Name <ADDR>" (a comma or "<"
// inside double quotes belongs to the name) or, last, the component's own
// "ADDR|Name", whose name is the rest of the value as typed.
#pragma once

#include <string>
#include <vector>

// Splits at the commas outside quotes and angle brackets and before a "|";
// each piece comes back without the blanks around it, empty ones left out.
std::vector<std::string> SplitEntries(const std::string& value);

// One piece as the component's list entry "ADDR" or "ADDR|Name". False when
// its address is not local@domain as the component can send it, or when a
// "Name <ADDR>" piece holds a control character.
bool ListEntry(const std::string& piece, std::string& entry);
