   if({handle}==INVALID_HANDLE)
     {
      {print_handle_invalido}
      return INIT_FAILED;
     }