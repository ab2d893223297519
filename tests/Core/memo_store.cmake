# The memo pad's store and its file.
quorvelai_add_test(memo_store_tests LABEL unit
  SOURCES MemoStoreTest.cpp
  LIBS quorvelai_core)
