/*
 * Writes the module wiring as Graphviz DOT text. Nodes receive ids lazily on first mention and go
 * into one buffer, while edges go into another. Each enabled application module is named first.
 * Then each variable adds one edge from its feeder's node to each reading module or device. finish
 * emits the header, then the control-system and configuration pseudo-nodes only if some edge used
 * them, then nodes and edges. The text is built in a string stream and reaches the caller's stream
 * only after every variable was added.
 */
#include "Corvane/DotModuleGraph.h"

#include "Corvane/detail/TextSanitising.h"
#include "Corvane/detail/VariableTree.h"

#include <map>
#include <set>
#include <sstream>

namespace Corvane {

  using detail::EntityKind;
  using detail::EntityNode;
  using detail::FeederChoice;

  namespace {
    // Generated ids always begin with "module" or "device", so these two fixed ids cannot clash
    // with them.
    const std::string controlSystemId = "controlSystem";
    const std::string configurationId = "configuration";

    class GraphBuilder {
     public:
      explicit GraphBuilder(std::ostream& out) : _out(out) {}

      void addModules(EntityNode* node) {
        // A disabled entity hides its whole subtree, including enabled modules below it.
        if(node->disabled) return;
        if(node->kind == EntityKind::applicationModule) idOf(node);
        for(auto* child : node->children) addModules(child);
      }

      void addVariable(const detail::TreeVariable& variable) {
        auto feeder = detail::chooseFeeder(variable);
        if(!feeder.conflict.empty()) detail::throwConflict(variable, feeder.conflict);
        std::string from = sourceOf(feeder);
        // The set merges duplicate readers, so two accessors of one module give one edge. A module
        // that reads both with and without return gets two edges.
        std::set<std::pair<std::string, bool>> readers;
        for(auto* a : variable.accessors) {
          // Feeding accessors are the source, not readers, and accessors without an owner have no
          // node to draw.
          if(a->isFeeding() || !a->owner) continue;
          readers.emplace(idOf(moduleOf(a->owner)), a->direction.withReturn);
        }
        for(auto* e : feeder.consumingEndpoints)
          if(e->provider) readers.emplace(idOf(e->provider), false);
        // Edges come out ordered by reader id and then by the return flag, as the set sorts them.
        for(auto& [to, both] : readers) {
          _edges << "  \"" << from << "\" -> \"" << to << "\" [label=\"" << DotModuleGraph::escape(variable.path)
                 << "\"";
          // dir=both draws arrowheads at both ends for readers that also write back.
          if(both) _edges << ", dir=both";
          _edges << "];\n";
        }
      }

      void finish(const std::string& applicationName) {
        // the name goes into the graph's label: graph identifiers know no backslash escapes
        _out << "digraph modules {\n";
        // labelloc=t puts the title on top, and rankdir=LR lays sources out left of readers.
        _out << "  graph [label=\"" << DotModuleGraph::escape(applicationName) << "\", labelloc=t, rankdir=LR];\n";
        _out << "  node [shape=box];\n";
        if(_controlSystemUsed) _out << "  \"" << controlSystemId << "\" [label=\"control system\", shape=ellipse];\n";
        if(_configurationUsed) _out << "  \"" << configurationId << "\" [label=\"configuration\", shape=ellipse];\n";
        _out << _nodes.str() << _edges.str() << "}\n";
      }

     private:
      static EntityNode* moduleOf(EntityNode* owner) {
        auto* module = owner->owningModule();
        return module ? module : owner;
      }

      std::string sourceOf(const FeederChoice& feeder) {
        // An output without an owner or a device endpoint without a provider breaks out of the
        // switch and is drawn as fed by the control system.
        switch(feeder.kind) {
          case FeederChoice::Kind::output:
            if(feeder.output->owner) return idOf(moduleOf(feeder.output->owner));
            break;
          case FeederChoice::Kind::device:
            if(feeder.endpoint->provider) return idOf(feeder.endpoint->provider);
            break;
          case FeederChoice::Kind::configuration:
          case FeederChoice::Kind::constant: _configurationUsed = true; return configurationId;
          case FeederChoice::Kind::controlSystem: break;
        }
        _controlSystemUsed = true;
        return controlSystemId;
      }

      /// The directory that the entity's variables are relative to ("/Controller", not
      /// "/tessarel/./Controller/."); an entity that takes its owner's place (named ".") also
      /// says what it does, as its owner's other parts share that directory.
      static std::string label(const EntityNode& node) {
        auto text = DotModuleGraph::escape(node.directory());
        // The backslash-n is DOT's line break inside a label.
        if(node.name == "." && !node.description.empty()) text += "\\n" + DotModuleGraph::escape(node.description);
        return text;
      }

      std::string idOf(EntityNode* node) {
        auto it = _ids.find(node);
        if(it != _ids.end()) return it->second;
        bool module = node->kind == EntityKind::applicationModule;
        // The number is the count of ids so far, shared by modules and devices: module0, module1,
        // then device2.
        auto id = (module ? "module" : "device") + std::to_string(_ids.size());
        _ids.emplace(node, id);
        _nodes << "  \"" << id << "\" [label=\"" << label(*node) << "\"" << (module ? "" : ", shape=component")
               << "];\n";
        return id;
      }

      std::ostream& _out;
      std::map<EntityNode*, std::string> _ids;
      std::ostringstream _nodes, _edges;
      bool _controlSystemUsed{false}, _configurationUsed{false};
    };
  } // namespace

  std::string DotModuleGraph::escape(const std::string& text) {
    std::string out;
    // The text is sanitised to UTF-8 first. Other control bytes below 0x20, e.g. a tab, become
    // '?'. Bytes from 0x80 pass unchanged because of the unsigned compare.
    for(char c : detail::sanitiseUtf8(text)) {
      switch(c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
      }
    }
    return out;
  }

  void DotModuleGraph::write(
      std::ostream& out, const std::string& applicationName, EntityNode* root, const detail::VariableTree& tree) {
    std::ostringstream text;
    GraphBuilder graph(text);
    if(root) graph.addModules(root);
    for(auto& variable : tree.variables()) graph.addVariable(variable);
    graph.finish(applicationName);
    out << text.str();
  }

} // namespace Corvane
