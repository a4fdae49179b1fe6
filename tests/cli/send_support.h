// What the skrivo-send tests share: running the program, and reading what
// arrived as a mail program would (read_message.py, Python's email package).
#pragma once

#include "child_process.h"

#include <QJsonObject>
#include <QJsonValue>

#include <string>
#include <vector>

// Runs skrivo-send with `args` to its end.
ChildResult Send(const std::vector<std::string>& args, const std::string& input = {});

std::vector<std::string> Strings(const QJsonValue& v);
std::string Str(const QJsonObject& o, const char* key);

// What a reader sees in a message as the server stored it; see
// read_message.py. Empty when the script failed (the test then fails too).
QJsonObject ReadAsReader(const std::string& raw);
// [display name, address] pairs of an address list from ReadAsReader.
std::vector<std::pair<std::string, std::string>> Addresses(const QJsonValue& list);
// A part's decoded payload from ReadAsReader.
std::string Payload(const QJsonObject& part);
