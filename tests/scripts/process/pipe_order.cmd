@PROG@ fixtures/pipe_order.vek | cat
