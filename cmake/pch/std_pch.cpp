// Owns the modules' precompiled header (std_pch.h) in the sanitized builds.
