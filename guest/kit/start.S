# Process start-up and the two records the loader reads from their own
# program headers.

# The loader enters through an 8-byte descriptor: u32 code address, u32 TOC.
	.section .opd32.entry,"aw"
	.align 3
	.globl __kit_entry
__kit_entry:
	.long __kit_start, .TOC.

	.section .opd32.end,"aw"
	.long __kit_code_end, .TOC.

# The main thread arrives with r1 0x800 below the top of its stack and r2
# taken from the descriptor. LR is 0: there is nothing to return to.
	.section .text.kit.start,"ax"
	.align 2
	.globl __kit_start
	.type __kit_start,@function
__kit_start:
	clrrdi 1,1,4
	li 0,0
	stdu 0,-128(1)		# a first frame whose back chain ends the chain
	bl main
	nop
	bl sys_process_exit	# main's result is the exit status
	nop
	# The process-exit call stops the thread one instruction later.
1:	b 1b
	.size __kit_start,.-__kit_start

	.section .sys_proc_param,"a"
	.align 3
	.long 32		# size
	.long 0x13bcc5f6	# magic
	.long 0			# version
	.long 0			# sdk_version
	.long 1000		# primary_prio
	.long 0x40000		# primary_stacksize
	.long 0x100000		# malloc_pagesize
	.long 0			# ppc_seg

	.section .sys_proc_prx_param,"a"
	.align 3
	.long 40		# size
	.long 0x1b434cec	# magic
	.long 0			# version
	.long 0			# sdk_version
	.long 0, 0		# no exports
	.long __lib_stub_top, __lib_stub_btm
	.short 0, 0
	.long 0
