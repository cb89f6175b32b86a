// Creates the service objects of this build and installs them into the engine.
#pragma once

class ProxyEngine;

// The objects are created once and live until the process exits; calling this again
// installs the same objects.
void InstallEngineServices(ProxyEngine& engine);
