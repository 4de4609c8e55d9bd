# A host may unload an adapter while threads that the adapter started still
# run in what it links: ffmpeg dlcloses a frei0r filter when its graph is
# freed, and oneTBB's workers, started by the renders, stay behind in
# libtbb, which the unload would take with it. Marked NODELETE, the adapter
# and every library it links stay loaded until the process ends; a host that
# loads it again gets the same copy, whose state is back where a first load
# leaves it once its instances are gone.
function(quiltra_adapter_stays_loaded target)
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()

# A filter adapter: a module a host loads by its own entry points, the only
# names it exports (`exports`, a version script); everything it links stays
# inside it, every symbol it uses is resolved at link time, and it stays
# loaded once loaded.
function(quiltra_filter_adapter target exports)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${exports}
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined)
  quiltra_adapter_stays_loaded(${target})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
endfunction()
