// Model and key commands: the active model (agent.settings.model_id), the model catalogue with
// the custom model ids, and the key store with its active provider. A change takes effect with
// the next request; nothing here touches the network or writes the model id to disk.
//
// Keys are secrets: they are read without echo, never printed, never put into a message or the
// input history. A failure to write the key store or the custom models file escapes to the
// dispatcher, which prints it (the message names the file, never its content).
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_model(Agent& agent, const std::string& rest);          // /model [id]
void cmd_models(Agent& agent, const std::string& rest);         // /models [n | provider [n]]
void cmd_models_all(Agent& agent, const std::string& rest);     // /models all
void cmd_setmodel(Agent& agent, const std::string& rest);       // /setmodel [provider]
void cmd_list_custom(Agent& agent, const std::string& rest);    // /list custom
void cmd_delcustom(Agent& agent, const std::string& rest);      // /delcustom <model_id>
void cmd_key(Agent& agent, const std::string& rest);            // /key [provider | remove]
void cmd_key_providers(Agent& agent, const std::string& rest);  // /key providers

// Model ids offered by Tab completion: the catalogue and the custom models; the custom ones only.
std::vector<std::string> model_id_candidates();
std::vector<std::string> custom_model_id_candidates();

// The form of an input line that the history keeps: "/key <word> <words…>" (a key typed on the
// command line, after a provider, "remove" or a misspelt name) becomes "/key <word>"; every other
// line is returned unchanged.
std::string key_line_for_history(const std::string& line);

}  // namespace velkor
